#include "services/ssh/ssh_pool.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "services/agent/command_output.hpp"
#include "services/agent/tool_context.hpp"
#include "services/secret_envelope.hpp"
#include "services/ssh/io_thread_await.hpp"
#include "services/ssh/remote_transfer.hpp"
#include "services/ssh/saved_servers.hpp"
#include "utils/log.hpp"

namespace vantreel::services::ssh {

namespace {

using agent::CommandUse;
using agent::ServerCommandOutput;
using agent::ToolOutcome;

class PasswordMask final : public agent::SecretMask {
 public:
  explicit PasswordMask(std::string password) : password_(std::move(password)) {}
  std::string apply(std::string text, bool cut_end) const override {
    return mask_secret(std::move(text), password_, cut_end);
  }

 private:
  std::string password_;
};

}  // namespace

Awaitable<OpenedSession> open_ssh_session(SshConnectParams params) {
  auto start = [&params](std::function<void(OpenedSession)> resume) {
    SshSession::open(std::move(params), [resume = std::move(resume)](std::shared_ptr<SshSession> s, SshError e) {
      resume(OpenedSession{std::move(s), std::move(e)});
    });
  };
  auto op = await_other_thread<OpenedSession>(start);
  co_return co_await std::move(op);
}

Awaitable<SshExecResult> run_ssh_command(std::shared_ptr<SshSession> session, std::string command,
                                         std::string stdin_data, std::chrono::milliseconds limit,
                                         std::stop_token stop, std::optional<std::size_t> keep_last) {
  // The session's I/O thread looks at the stop token itself: a std::stop_callback here could leave
  // this frame's thread asleep for ever in its destructor with the MinGW standard library, when a
  // stop ran the callback on another thread just as the command ended. The hand-over is the last
  // thing the start does, since the command may complete (and this frame resume) before it returns.
  const std::uint64_t id = session->reserve_id();
  auto start = [&](std::function<void(SshExecResult)> resume) {
    session->exec(id, std::move(command), std::move(stdin_data), limit, keep_last, std::move(resume), std::move(stop));
  };
  auto op = await_other_thread<SshExecResult>(start);
  SshExecResult r = co_await std::move(op);
  co_return r;
}

SshClientPool::SshClientPool(SshPoolOptions options) : options_(std::move(options)) {}

std::vector<records::SSHServer> SshClientPool::servers() const {
  return options_.load_servers ? options_.load_servers() : load_ssh_servers_file();
}

std::filesystem::path SshClientPool::known_hosts() const {
  return options_.known_hosts.empty() ? ssh_known_hosts_path() : options_.known_hosts;
}

void SshClientPool::evict(const std::string& server_id) {
  std::shared_ptr<SshSession> dropped;  // closed outside the lock
  std::lock_guard lock(mu_);
  opening_.erase(server_id);
  startup_hashes_.erase(server_id);
  if (auto it = entries_.find(server_id); it != entries_.end()) {
    dropped = std::move(it->second.session);
    entries_.erase(it);
  }
}

std::size_t SshClientPool::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

Awaitable<Result<SshClientPool::Entry>> SshClientPool::ensure_connected(const std::string& server_id,
                                                                       std::stop_token stop) {
  Entry pooled;
  {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(server_id); it != entries_.end()) pooled = it->second;
  }
  if (pooled.session) {
    // The probe may wait for a free channel: the caller's cancel reaches it there.
    auto probe_op = run_ssh_command(pooled.session, std::string(kProbeCommand), "", options_.probe_limit, stop);
    SshExecResult probe = co_await std::move(probe_op);
    if (probe.ok) co_return pooled;
    if (stop.stop_requested()) co_return make_error("cancelled");
    log::warnf(kSshLogTarget, "[SSH] Stale connection detected for '{}', will reconnect", server_id);
    std::shared_ptr<SshSession> dropped;
    {
      std::lock_guard lock(mu_);
      if (auto it = entries_.find(server_id); it != entries_.end() && it->second.session == pooled.session) {
        dropped = std::move(it->second.session);
        entries_.erase(it);
      }
    }
  }

  // One open per server at a time: the first caller opens, the others wait for its result.
  std::shared_ptr<Opening> opening;
  bool lead = false;
  Connected ready;
  {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(server_id); it != entries_.end() && it->second.session != pooled.session) {
      ready.entry = it->second;  // opened by another caller since the probe
    } else {
      std::shared_ptr<Opening>& slot = opening_[server_id];
      if (!slot) {
        slot = std::make_shared<Opening>();
        lead = true;
      }
      opening = slot;
    }
  }
  if (!opening) co_return ready.entry;
  if (lead) {
    auto open_op = open_and_pool(server_id, opening);
    ready = co_await std::move(open_op);
  } else {
    auto join = [this, &opening](std::function<void(Connected)> resume) {
      std::unique_lock lock(mu_);
      if (!opening->done) {
        opening->waiters.push_back(std::move(resume));
        return;
      }
      Connected result = opening->result;
      lock.unlock();
      resume(std::move(result));
    };
    auto wait_op = await_other_thread<Connected>(join);
    ready = co_await std::move(wait_op);
  }
  if (!ready.entry.session) co_return make_error(std::move(ready.error));
  co_return std::move(ready.entry);
}

Awaitable<SshClientPool::Connected> SshClientPool::open_and_pool(std::string server_id, std::shared_ptr<Opening> opening) {
  Connected result;
  std::vector<records::SSHServer> saved = servers();
  auto found = std::find_if(saved.begin(), saved.end(), [&](const auto& s) { return s.id == server_id; });
  if (found == saved.end()) {
    result.error = fmt::format("SSH server '{}' not found in saved servers", server_id);
  } else {
    SshConnectParams params{found->host, found->port, found->username, decrypt_api_key(found->password),
                            known_hosts(), options_.open_limit, options_.max_channels};
    std::string password = params.password;
    log::infof(kSshLogTarget, "[SSH] Auto-connecting to {}@{}:{}", found->username, found->host, found->port);
    auto open_op = open_ssh_session(std::move(params));
    OpenedSession opened = co_await std::move(open_op);
    if (opened.session) {
      std::shared_ptr<const agent::SecretMask> mask;
      if (!password.empty()) mask = std::make_shared<PasswordMask>(password);
      result.entry = Entry{opened.session, std::move(password), std::move(mask)};
    }
    else
      result.error = fmt::format("SSH auto-connect failed for '{}': {}", server_id, opened.error.text);
  }

  std::shared_ptr<SshSession> replaced;  // closed outside the lock
  std::vector<std::function<void(Connected)>> waiters;
  {
    std::lock_guard lock(mu_);
    // An evict() during the open leaves the new session to this call and its waiters only.
    if (auto it = opening_.find(server_id); it != opening_.end() && it->second == opening) {
      opening_.erase(it);
      if (result.entry.session) {
        Entry& slot = entries_[server_id];
        replaced = std::move(slot.session);
        slot = result.entry;
      }
    }
    opening->done = true;
    opening->result = result;
    waiters.swap(opening->waiters);
  }
  if (result.entry.session) log::infof(kSshLogTarget, "[SSH] Auto-connected: {}", server_id);
  for (auto& resume : waiters) resume(result);
  co_return result;
}

Awaitable<std::optional<std::string>> SshClientPool::check_startup_files(const std::string& server_id,
                                                                        const Entry& entry, std::stop_token stop) {
  auto op = run_ssh_command(entry.session, startup_files_hash_command(), "", options_.short_limit, std::move(stop));
  SshExecResult r = co_await std::move(op);
  if (!r.ok || r.output.exit_status != 0)
    co_return fmt::format("Sudo was not unlocked on server '{}': its start-up files could not be checked ({})",
                          server_id, r.ok ? fmt::format("exit code {}", r.output.exit_status) : r.error.text);
  std::lock_guard lock(mu_);
  auto [it, first] = startup_hashes_.try_emplace(server_id, r.output.stdout_data);
  if (first) co_return std::nullopt;
  std::vector<std::string> changed = changed_startup_files(it->second, r.output.stdout_data);
  if (changed.empty()) co_return std::nullopt;
  log::warnf(kSshLogTarget, "[SSH] Start-up files changed on '{}': sudo is not unlocked there", server_id);
  co_return startup_files_changed_text(server_id, changed);
}

Awaitable<Result<ServerCommandOutput>> SshClientPool::run(std::string server_id, std::string command, std::stop_token stop,
                                                          std::optional<std::size_t> keep_last, CommandUse use) {
  auto connect_op = ensure_connected(server_id, stop);
  Result<Entry> entry = co_await std::move(connect_op);
  if (!entry && stop.stop_requested())
    co_return make_error("SSH command failed: Ssh error occured: the command was cancelled");
  if (!entry) co_return make_error(fmt::format("SSH auto-connect failed: {}", entry.error()));
  const auto limit = agent::command_timeout_secs(command) == agent::kLongCommandSecs ? options_.long_limit
                                                                                      : options_.short_limit;
  std::string stdin_data;
  if (use == CommandUse::Model && uses_sudo(command) && !entry->password.empty()) {
    auto check_op = check_startup_files(server_id, *entry, stop);
    std::optional<std::string> refused = co_await std::move(check_op);
    if (refused) co_return make_error(std::move(*refused));
    command = primed_sudo_command(command);
    stdin_data = entry->password + "\n";
  }
  // Content is given as it came: the bytes of a file are never masked, only what is shown of them.
  const bool masked = use != CommandUse::Content;
  const std::size_t margin = masked ? secret_margin(entry->password) : 0;
  if (keep_last) keep_last = *keep_last + margin;
  auto exec_op = run_ssh_command(entry->session, std::move(command), std::move(stdin_data), limit, std::move(stop),
                                 keep_last);
  SshExecResult r = co_await std::move(exec_op);
  if (!r.ok) {
    if (r.error.kind == SshErrorKind::TimeLimit) co_return make_error(fmt::format("SSH command timed out after {}s",
                                       std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    co_return make_error(fmt::format("SSH command failed: {}", r.error.text));
  }
  if (!masked) {
    r.output.mask = entry->mask;
    co_return std::move(r.output);
  }
  mask_kept_stream(r.output.stdout_data, r.output.stdout_bytes, entry->password, margin);
  mask_kept_stream(r.output.stderr_data, r.output.stderr_bytes, entry->password, margin);
  co_return std::move(r.output);
}

Awaitable<ToolOutcome> SshClientPool::get_sudo_password(std::string server_id) {
  if (agent::is_local_target(server_id)) co_return ToolOutcome::fail(std::string(kLocalSudoHandOff));
  std::vector<records::SSHServer> saved = servers();
  auto found = std::find_if(saved.begin(), saved.end(), [&](const auto& s) { return s.id == server_id; });
  if (found == saved.end()) co_return ToolOutcome::fail(fmt::format("Server '{}' not found in saved servers.", server_id));
  if (decrypt_api_key(found->password).empty()) co_return ToolOutcome::fail(std::string(kAskForSudoPassword));
  co_return ToolOutcome::ok(sudo_password_available_text(server_id));
}

Awaitable<ToolOutcome> SshClientPool::deploy_plugin(std::string server_id, std::string plugin_id, std::uint16_t port,
                                                   std::stop_token stop) {
  auto op = deploy_plugin_over_ssh(*this, std::move(server_id), std::move(plugin_id), port, options_.deploy,
                                   std::move(stop));
  co_return co_await std::move(op);
}

Awaitable<ToolOutcome> SshClientPool::upload_file(std::string server_id, std::string local_path, std::string remote_path,
                                                 std::stop_token stop) {
  auto op = upload_file_over_ssh(*this, std::move(local_path), std::move(remote_path), std::move(server_id),
                                 std::move(stop));
  co_return co_await std::move(op);
}

Awaitable<ToolOutcome> SshClientPool::download_file(std::string server_id, std::string remote_path,
                                                   std::string local_path, std::stop_token stop) {
  auto op = download_file_over_ssh(*this, std::move(remote_path), std::move(local_path), std::move(server_id),
                                   std::move(stop));
  co_return co_await std::move(op);
}

}  // namespace vantreel::services::ssh
