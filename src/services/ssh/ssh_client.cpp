#include "services/ssh/ssh_client.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <list>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include "services/ssh/known_hosts.hpp"
#include "utils/platform/tcp.hpp"
#include "utils/tail_sink.hpp"

namespace vantreel::services::ssh {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNoExitCode = "The executed command didn't send an exit code";
constexpr std::string_view kAuthFailed = "Password authentication failed";
// How long a channel request may block the I/O thread once the session is open: as long as the
// liveness probe may take, so a server that went silent is found out within that time.
constexpr long kChannelRequestSecs = 3;
// The I/O thread looks at deadlines and new work at least this often.
constexpr int kPollSliceMs = 50;

SshError ssh_failure(ssh_session s) {
  return {SshErrorKind::Protocol, fmt::format("Ssh error occured: {}", ssh_get_error(s))};
}

long remaining_ms(Clock::time_point deadline) {
  return std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

SshError connect_error(const platform::ConnectError& e) {
  using platform::ConnectFailure;
  if (e.kind == ConnectFailure::HostNotFound)
    return {SshErrorKind::HostNotFound, fmt::format("Invalid address was provided: {}", e.text)};
  SshErrorKind kind = e.kind == ConnectFailure::Refused        ? SshErrorKind::ConnectRefused
                      : e.kind == ConnectFailure::TimedOut     ? SshErrorKind::ConnectTimedOut
                      : e.kind == ConnectFailure::AccessDenied ? SshErrorKind::AccessDenied
                                                               : SshErrorKind::OtherOs;
  return {kind, fmt::format("Ssh error occured: {} (os error {})", e.text, e.os_errno), e.os_errno};
}

std::string fingerprint_of(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK) return "(unknown)";
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  std::string out = text ? text : "(unknown)";
  ssh_string_free_char(text);
  ssh_clean_pubkey_hash(&hash);
  return out;
}

}  // namespace

std::string key_fingerprint_from_base64(const std::string& type, const std::string& base64) {
  ssh_key key = nullptr;
  if (ssh_pki_import_pubkey_base64(base64.c_str(), ssh_key_type_from_name(type.c_str()), &key) != SSH_OK)
    return "(unreadable key)";
  std::string out = fingerprint_of(key);
  ssh_key_free(key);
  return out;
}

// ---- the session's state, owned by its I/O thread ----

struct SshSession::Core {
  struct Job {
    std::uint64_t id = 0;
    std::string command;
    std::string stdin_data;
    std::chrono::milliseconds limit{0};
    std::optional<std::size_t> keep_last;
    ExecDone done;
    std::stop_token stop;  // looked at on every pass of the I/O loop
  };
  // A running command; its address is the channel callbacks' user data.
  struct Running {
    Job job;
    Clock::time_point deadline;
    ssh_channel channel = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    std::string out, err;  // all of each stream, or its end (Job::keep_last)
    std::uint64_t out_bytes = 0, err_bytes = 0;
    std::optional<std::uint32_t> status;
    bool signalled = false, eof = false, closed = false;

    TailSink sink(bool is_stderr) {
      return is_stderr ? TailSink(err, err_bytes, job.keep_last) : TailSink(out, out_bytes, job.keep_last);
    }
  };

  SshConnectParams params;
  ssh_session session = nullptr;
  ssh_event event = nullptr;
  platform::WakeSignal wake;
  std::thread thread;
  std::atomic<bool> is_connected{false};

  std::mutex mu;  // guards the four below
  std::vector<Job> queued;
  std::set<std::uint64_t> cancelled;  // until the command with that id has finished
  bool closing = false;
  std::uint64_t next_id = 1;

  // I/O thread only: the commands on a channel, the ones waiting for one, and how many channels
  // may be open.
  std::list<Running> running;
  std::deque<Job> waiting;
  std::size_t channel_cap = kDefaultMaxChannels;

  ~Core() {
    if (event) ssh_event_free(event);
    if (session) {
      ssh_disconnect(session);
      ssh_free(session);
    }
  }

  void poke() { wake.notify(); }

  // ---- opening ----

  SshError open_session() {
    const Clock::time_point deadline = Clock::now() + params.open_limit;
    platform::ConnectResult tcp = platform::connect_tcp(params.host, params.port, deadline);
    if (!tcp.ok) return connect_error(tcp.error);
    session = ssh_new();
    if (!session) {
      platform::close_socket(tcp.socket);
      return {SshErrorKind::Protocol, "Ssh error occured: cannot create a session"};
    }
    int yes = 0;
    socket_t sock = tcp.socket;  // the session owns it from here
    unsigned int port = params.port;
    ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &yes);  // no ~/.ssh/config
    ssh_options_set(session, SSH_OPTIONS_FD, &sock);
    ssh_options_set(session, SSH_OPTIONS_HOST, params.host.c_str());
    ssh_options_set(session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session, SSH_OPTIONS_USER, params.username.c_str());
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    auto limit_to_deadline = [&] {
      long usec = std::max<long>(1000, remaining_ms(deadline) * 1000);
      long sec = usec / 1000000;
      long rest = usec % 1000000;
      ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &sec);
      ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &rest);
    };
    auto timed_out = [&] {
      return SshError{SshErrorKind::OpenTimedOut,
                      fmt::format("Ssh error occured: the server did not complete the SSH exchange within {}s",
                                  std::chrono::duration_cast<std::chrono::seconds>(params.open_limit).count())};
    };
    limit_to_deadline();
    if (ssh_connect(session) != SSH_OK) return remaining_ms(deadline) == 0 ? timed_out() : ssh_failure(session);
    if (SshError e = check_host_key(); !e.text.empty()) return e;
    limit_to_deadline();
    int auth = ssh_userauth_password(session, nullptr, params.password.c_str());
    if (auth == SSH_AUTH_ERROR) return remaining_ms(deadline) == 0 ? timed_out() : ssh_failure(session);
    if (auth != SSH_AUTH_SUCCESS) return {SshErrorKind::AuthFailed, std::string(kAuthFailed)};
    long sec = kChannelRequestSecs, usec = 0;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &sec);
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &usec);
    return {};
  }

  SshError check_host_key() {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK) return ssh_failure(session);
    HostKey presented;
    presented.type = ssh_key_type_to_char(ssh_key_type(key));
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) == SSH_OK) presented.base64 = b64;
    ssh_string_free_char(b64);
    std::string now_fp = fingerprint_of(key);
    ssh_key_free(key);
    auto known = trust_host_key(params.known_hosts, params.host, params.port, presented);
    if (!known) return {SshErrorKind::Protocol, fmt::format("Ssh error occured: host key check failed: {}", known.error())};
    if (!*known) return {};
    std::string was_fp = key_fingerprint_from_base64((*known)->type, (*known)->base64);
    return {SshErrorKind::HostKeyChanged,
            fmt::format("Host key of {} has changed: the saved key is {}, the server now presents {}. The connection "
                        "was refused; if the change is expected, remove the saved server and add it again to trust the new key.",
                        known_host_name(params.host, params.port), was_fp, now_fp)};
  }

  // ---- serving ----

  static int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
    auto* r = static_cast<Running*>(user);
    r->sink(is_stderr != 0).append(static_cast<const char*>(data), len);
    return static_cast<int>(len);
  }
  static void on_eof(ssh_session, ssh_channel, void* user) { static_cast<Running*>(user)->eof = true; }
  static void on_close(ssh_session, ssh_channel, void* user) { static_cast<Running*>(user)->closed = true; }
  static void on_status(ssh_session, ssh_channel, int status, void* user) {
    static_cast<Running*>(user)->status = static_cast<std::uint32_t>(status);
  }
  static void on_signal(ssh_session, ssh_channel, const char*, int, const char*, const char*, void* user) {
    static_cast<Running*>(user)->signalled = true;
  }

  static SshExecResult failure(SshErrorKind kind, std::string text) {
    SshExecResult r;
    r.error = {kind, std::move(text)};
    return r;
  }

  // Opens the job's channel and hands the command over.
  void start(Job job) {
    auto& r = running.emplace_back();
    r.job = std::move(job);
    r.deadline = Clock::now() + r.job.limit;
    r.channel = ssh_channel_new(session);
    auto fail = [&](SshExecResult res) {
      if (r.channel) ssh_channel_free(r.channel);
      auto done = std::move(r.job.done);
      forget_cancel(r.job.id);
      running.pop_back();
      done(std::move(res));
    };
    if (!r.channel) return fail(failure(SshErrorKind::Protocol, ssh_failure(session).text));
    r.callbacks.userdata = &r;
    r.callbacks.channel_data_function = on_data;
    r.callbacks.channel_eof_function = on_eof;
    r.callbacks.channel_close_function = on_close;
    r.callbacks.channel_exit_status_function = on_status;
    r.callbacks.channel_exit_signal_function = on_signal;
    ssh_callbacks_init(&r.callbacks);
    ssh_set_channel_callbacks(r.channel, &r.callbacks);
    if (ssh_channel_open_session(r.channel) != SSH_OK ||
        ssh_channel_request_exec(r.channel, r.job.command.c_str()) != SSH_OK) {
      if (!ssh_is_connected(session)) is_connected = false;
      return fail(failure(SshErrorKind::Protocol, ssh_failure(session).text));
    }
    const std::string& in = r.job.stdin_data;
    for (std::size_t at = 0; at < in.size();) {
      int n = ssh_channel_write(r.channel, in.data() + at, static_cast<uint32_t>(in.size() - at));
      if (n <= 0) return fail(failure(SshErrorKind::Protocol, ssh_failure(session).text));
      at += static_cast<std::size_t>(n);
    }
    ssh_channel_send_eof(r.channel);
  }

  // Ends a command that is still running: signal request, then the channel closes.
  void end_remote(Running& r) {
    ssh_channel_request_send_signal(r.channel, "KILL");
    ssh_channel_close(r.channel);
  }

  void forget_cancel(std::uint64_t id) {
    std::lock_guard lock(mu);
    cancelled.erase(id);
  }

  void finish(std::list<Running>::iterator it, SshExecResult res) {
    ssh_remove_channel_callbacks(it->channel, &it->callbacks);
    ssh_channel_free(it->channel);
    auto done = std::move(it->job.done);
    forget_cancel(it->job.id);
    running.erase(it);
    done(std::move(res));
  }

  void serve_once() {
    std::set<std::uint64_t> cancels;
    bool stop;
    {
      std::lock_guard lock(mu);
      for (Job& j : queued) waiting.push_back(std::move(j));
      queued.clear();
      cancels = cancelled;
      stop = closing;
    }
    end_waiting(stop, cancels);
    end_running(stop, cancels);
    while (is_connected && !waiting.empty() && running.size() < channel_cap) {
      Job j = std::move(waiting.front());
      waiting.pop_front();
      start(std::move(j));
    }
  }

  // Waiting commands that were cancelled, or whose session is gone, end without a channel.
  void end_waiting(bool stop, const std::set<std::uint64_t>& cancels) {
    for (auto it = waiting.begin(); it != waiting.end();) {
      const bool cancelled_now = stop || cancels.count(it->id) > 0 || it->stop.stop_requested();
      if (!cancelled_now && is_connected) {
        ++it;
        continue;
      }
      Job j = std::move(*it);
      it = waiting.erase(it);
      forget_cancel(j.id);
      j.done(cancelled_now ? failure(SshErrorKind::Cancelled, "Ssh error occured: the command was cancelled")
                           : failure(SshErrorKind::Protocol, "Ssh error occured: the connection was closed"));
    }
  }

  void end_running(bool stop, const std::set<std::uint64_t>& cancels) {
    const auto now = Clock::now();
    for (auto it = running.begin(); it != running.end();) {
      auto next = std::next(it);
      bool cancelled_now = stop || cancels.count(it->job.id) > 0 || it->job.stop.stop_requested();
      if (cancelled_now || now >= it->deadline) {
        end_remote(*it);
        finish(it, cancelled_now ? failure(SshErrorKind::Cancelled, "Ssh error occured: the command was cancelled")
                                 : failure(SshErrorKind::TimeLimit, "Ssh error occured: the time limit passed"));
      } else if ((it->eof && (it->status || it->signalled)) || it->closed) {
        if (it->status) {
          SshExecResult res;
          res.ok = true;
          it->sink(false).finish();
          it->sink(true).finish();
          res.output = {std::move(it->out), std::move(it->err), *it->status, it->out_bytes, it->err_bytes};
          finish(it, std::move(res));
        } else {
          finish(it, failure(SshErrorKind::NoExitStatus, std::string(kNoExitCode)));
        }
      } else if (!is_connected) {
        finish(it, failure(SshErrorKind::Protocol, "Ssh error occured: the connection was closed"));
      }
      it = next;
    }
  }

  static int on_wake(socket_t, int, void* user) {
    static_cast<platform::WakeSignal*>(user)->drain();
    return 0;
  }

  void serve() {
    event = ssh_event_new();
    ssh_event_add_session(event, session);
    ssh_event_add_fd(event, wake.read_fd(), platform::socket_readable_events(), on_wake, &wake);
    for (;;) {
      serve_once();
      {
        std::lock_guard lock(mu);
        if (closing && running.empty() && waiting.empty() && queued.empty()) break;
      }
      int timeout = kPollSliceMs;
      for (const Running& r : running)
        timeout = static_cast<int>(std::min<long>(timeout, remaining_ms(r.deadline)));
      if (is_connected) {
        if (ssh_event_dopoll(event, timeout) == SSH_ERROR || !ssh_is_connected(session)) {
          is_connected = false;
        }
      } else {
        wake.wait(timeout);
      }
    }
    ssh_event_remove_fd(event, wake.read_fd());
    ssh_event_remove_session(event, session);
  }
};

void SshSession::open(SshConnectParams params, OpenDone done) {
  auto core = std::make_shared<Core>();
  core->params = std::move(params);
  core->channel_cap = std::max<std::size_t>(1, core->params.max_channels);
  if (!core->wake.valid()) {
    done(nullptr, {SshErrorKind::Protocol, "Ssh error occured: cannot create the wake-up signal"});
    return;
  }
  // The thread owns the core while it opens; on success the session handle joins it. The lock
  // keeps the thread from looking at its own handle before it is stored.
  std::unique_lock started(core->mu);
  core->thread = std::thread([core, done = std::move(done)]() mutable {
    { std::lock_guard wait_for_start(core->mu); }
    SshError err = core->open_session();
    core->params.password.assign(core->params.password.size(), '\0');
    core->params.password.clear();
    if (!err.text.empty()) {
      core->thread.detach();
      done(nullptr, std::move(err));
      return;
    }
    core->is_connected = true;
    done(std::shared_ptr<SshSession>(new SshSession(core)), {});
    core->serve();
  });
}

SshSession::SshSession(std::shared_ptr<Core> core) : core_(std::move(core)) {}

SshSession::~SshSession() {
  {
    std::lock_guard lock(core_->mu);
    core_->closing = true;
  }
  core_->poke();
  if (core_->thread.get_id() == std::this_thread::get_id())
    core_->thread.detach();
  else if (core_->thread.joinable())
    core_->thread.join();
}

std::uint64_t SshSession::reserve_id() {
  std::lock_guard lock(core_->mu);
  return core_->next_id++;
}

void SshSession::exec(std::uint64_t id, std::string command, std::string stdin_data, std::chrono::milliseconds limit,
                      std::optional<std::size_t> keep_last, ExecDone done, std::stop_token stop) {
  // The command's completion can end the last holder of this handle before the poke: keep the core.
  std::shared_ptr<Core> core = core_;
  {
    std::lock_guard lock(core->mu);
    core->queued.push_back({id, std::move(command), std::move(stdin_data), limit, keep_last, std::move(done), std::move(stop)});
  }
  core->poke();
}

void SshSession::cancel(std::uint64_t id) {
  {
    std::lock_guard lock(core_->mu);
    core_->cancelled.insert(id);
  }
  core_->poke();
}

bool SshSession::connected() const { return core_->is_connected; }

}  // namespace vantreel::services::ssh
