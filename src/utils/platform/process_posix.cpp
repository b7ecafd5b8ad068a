#include "utils/platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "utils/platform/file_io.hpp"
#include "utils/platform/path_lookup.hpp"
#include "utils/platform/process_backend.hpp"
#include "utils/tail_sink.hpp"

extern char** environ;

namespace vantreel::platform {

void detail::close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

using detail::close_fd;

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

namespace {

using Clock = std::chrono::steady_clock;


ExitStatus decode_status(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  else if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}

// --- /proc scanning ---------------------------------------------------------------------------

struct ProcInfo {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgrp = 0;
  char state = '?';
};

std::optional<ProcInfo> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  // "pid (comm) state ppid pgrp ..." where comm may hold blanks and parentheses.
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return std::nullopt;
  ProcInfo info;
  info.pid = pid;
  int ppid = 0, pgrp = 0;
  char state = '?';
  if (std::sscanf(line.c_str() + close + 2, "%c %d %d", &state, &ppid, &pgrp) != 3) return std::nullopt;
  info.state = state;
  info.ppid = ppid;
  info.pgrp = pgrp;
  return info;
}

std::vector<ProcInfo> scan_proc() {
  std::vector<ProcInfo> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (auto info = read_stat(static_cast<pid_t>(pid))) out.push_back(*info);
  }
  ::closedir(dir);
  return out;
}

bool is_dead_state(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

// The root, its living descendants and the living members of `group` (when >0), never this
// process itself.
std::set<pid_t> tree_members(pid_t root, pid_t group) {
  auto procs = scan_proc();
  std::set<pid_t> members;
  members.insert(root);
  bool grew = true;
  while (grew) {
    grew = false;
    for (const auto& p : procs) {
      if (members.count(p.pid) || is_dead_state(p.state)) continue;
      if (members.count(p.ppid) || (group > 0 && p.pgrp == group)) {
        members.insert(p.pid);
        grew = true;
      }
    }
  }
  members.erase(::getpid());
  return members;
}

// The group of `root` when it leads one that is not ours (so signalling it cannot hit us).
pid_t own_group_of(pid_t root) {
  pid_t g = ::getpgid(root);
  if (g == root && g != ::getpgrp()) return g;
  return 0;
}

// Sends `sig` to the whole tree, freezing it first so that nothing forks its way out meanwhile.
std::set<pid_t> signal_tree(pid_t root, pid_t group, int sig) {
  std::set<pid_t> frozen;
  for (int round = 0; round < 8; ++round) {
    auto members = tree_members(root, group);
    bool added = false;
    for (pid_t m : members) {
      if (frozen.insert(m).second) {
        ::kill(m, SIGSTOP);
        added = true;
      }
    }
    if (!added) break;
  }
  if (group > 0) ::kill(-group, sig);
  for (pid_t m : frozen) ::kill(m, sig);
  if (sig != SIGKILL) {
    if (group > 0) ::kill(-group, SIGCONT);
    for (pid_t m : frozen) ::kill(m, SIGCONT);
  }
  return frozen;
}

bool any_alive(const std::set<pid_t>& pids) {
  for (pid_t p : pids)
    if (is_process_alive(p)) return true;
  return false;
}

// Ends a tree: SIGTERM (when grace > 0), waits for it to die down, then SIGKILL for the rest.
// `root_gone` tells whether the root has ended (it reaps our own child as a side effect).
template <class RootGone>
void end_tree(pid_t root, std::chrono::milliseconds grace, RootGone root_gone) {
  pid_t group = own_group_of(root);
  std::set<pid_t> seen;
  if (grace.count() > 0) {
    seen = signal_tree(root, group, SIGTERM);
    seen.erase(root);
    auto deadline = Clock::now() + grace;
    while (Clock::now() < deadline) {
      if (root_gone() && !any_alive(seen)) {
        auto rest = tree_members(root, group);
        rest.erase(root);
        if (!any_alive(rest)) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  auto killed = signal_tree(root, group, SIGKILL);
  for (pid_t p : seen)
    if (!killed.count(p)) ::kill(p, SIGKILL);
}

// --- spawning ---------------------------------------------------------------------------------

std::vector<std::string> build_env(const SpawnOptions& o) {
  std::vector<std::string> env;
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  auto overridden = [&](std::string_view name) {
    for (const auto& r : o.env_remove)
      if (r == name) return true;
    for (const auto& [k, v] : o.env)
      if (k == name) return true;
    return false;
  };
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (!overridden(name_of(entry))) env.emplace_back(entry);
  }
  // Later additions win: keep only the last entry of each name.
  for (std::size_t i = 0; i < o.env.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < o.env.size(); ++j)
      if (o.env[j].first == o.env[i].first) later = true;
    if (!later) env.push_back(o.env[i].first + "=" + o.env[i].second);
  }
  return env;
}

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& e : env)
    if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=')
      return e.substr(name.size() + 1);
  return std::nullopt;
}

struct SpawnResult {
  pid_t pid;
  int in_fd, out_fd, err_fd;
};

Result<SpawnResult> spawn_raw(const SpawnOptions& o, bool new_session) {
  if (o.program.empty()) return make_error(errno_text(ENOENT));
  auto env = build_env(o);

  std::string path;
  if (o.program.find('/') != std::string::npos) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(o.program, ec);
    path = ec ? o.program : abs.string();
  } else {
    auto found = find_executable_in(o.program, env_value(env, "PATH"));
    if (!found) return make_error(errno_text(ENOENT));
    path = found->string();
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(o.program.c_str()));
  for (const auto& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  auto cleanup = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  if ((o.stdin_mode == Stdio::Pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (o.stdout_mode == Stdio::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
      (o.stderr_mode == Stdio::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
    int err = errno;
    cleanup();
    return make_error(errno_text(err));
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto connect = [&](Stdio mode, int target, int pipe_end, int null_flags) {
    if (mode == Stdio::Null) posix_spawn_file_actions_addopen(&fa, target, "/dev/null", null_flags, 0);
    else if (mode == Stdio::Pipe) posix_spawn_file_actions_adddup2(&fa, pipe_end, target);
  };
  connect(o.stdin_mode, 0, in_pipe[0], O_RDONLY);
  connect(o.stdout_mode, 1, out_pipe[1], O_WRONLY);
  connect(o.stderr_mode, 2, err_pipe[1], O_WRONLY);
  if (o.cwd) posix_spawn_file_actions_addchdir_np(&fa, o.cwd->c_str());
  // The child gets its three standard streams and nothing else: a descriptor of ours that lacks
  // close-on-exec (a listening socket, a pipe another library opened) must not outlive us in it.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (new_session) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    cleanup();
    return make_error(errno_text(rc));
  }
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  return SpawnResult{pid, in_pipe[1], out_pipe[0], err_pipe[0]};
}

// Writes to a pipe without letting a closed reader raise SIGPIPE in this process.
ssize_t write_no_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old_mask, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  ssize_t n = ::write(fd, data, size);
  int err = errno;
  if (n < 0 && err == EPIPE && !was_pending) {
    timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = err;
  return n;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

// --- Child ------------------------------------------------------------------------------------

Result<Child> Child::spawn(const SpawnOptions& options) {
  auto r = spawn_raw(options, false);
  if (!r) return make_error(r.error());
  Child c;
  c.pid_ = r->pid;
  c.in_fd_ = r->in_fd;
  c.out_fd_ = r->out_fd;
  c.err_fd_ = r->err_fd;
  return c;
}

void Child::release() {
  close_all();
  // A child that has already ended is only reaped; one that still runs is ended with its tree.
  if (pid_ > 0 && !try_wait()) kill_tree(std::chrono::milliseconds{0});
  pid_ = -1;
  status_.reset();
}

std::optional<ExitStatus> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int raw = 0;
  pid_t r;
  do r = ::waitpid(pid_, &raw, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == pid_) status_ = decode_status(raw);
  else if (r < 0 && errno == ECHILD) status_ = ExitStatus{};  // reaped elsewhere
  return status_;
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return make_error(errno_text(ECHILD));
  int raw = 0;
  pid_t r;
  do r = ::waitpid(pid_, &raw, 0);
  while (r < 0 && errno == EINTR);
  if (r != pid_) return make_error(errno_text(errno));
  status_ = decode_status(raw);
  return *status_;
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds timeout) {
  if (auto s = try_wait()) return s;
  auto deadline = Clock::now() + timeout;
  int pidfd = open_pidfd(pid_);
  while (true) {
    if (auto s = try_wait()) {
      close_fd(pidfd);
      return s;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
  close_fd(pidfd);
  return try_wait();
}

ExitStatus Child::kill_tree(std::chrono::milliseconds grace) {
  if (status_) {
    // The leader is reaped but members of its group may live on. The id cannot have been reused
    // while the group exists; a living process that leads a group under this id is someone else.
    if (pid_ > 0 && ::getpgid(pid_) != pid_) ::kill(-pid_, SIGKILL);
    return *status_;
  }
  if (pid_ <= 0) return ExitStatus{};
  end_tree(pid_, grace, [this] { return try_wait().has_value(); });
  auto s = wait();
  return s ? *s : ExitStatus{};
}

void Child::detach() {
  close_all();
  if (pid_ > 0 && !status_) reap_in_background(pid_);
  pid_ = -1;
}

namespace {

// Wakes a poll through an eventfd when the stop token is triggered.
class StopWaker {
 public:
  explicit StopWaker(const std::stop_token& stop) {
    if (!stop.stop_possible()) return;
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd_ < 0) return;
    int fd = fd_;
    on_stop_.emplace(stop, std::function<void()>([fd] {
                       std::uint64_t one = 1;
                       [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
                     }));
  }
  ~StopWaker() {
    on_stop_.reset();  // before the descriptor it writes to goes
    close_fd(fd_);
  }
  StopWaker(const StopWaker&) = delete;
  StopWaker& operator=(const StopWaker&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::optional<std::stop_callback<std::function<void()>>> on_stop_;
};

// Reads what the pipe holds now into `sink`; closes it at end of file or on an error. Answers
// the error number (0 for none).
int drain_pipe(int& fd, TailSink& sink) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      sink.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      close_fd(fd);
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    int err = errno;
    close_fd(fd);
    return err;
  }
}

// The three pipes of a child being served, and how much of the input went in.
struct PipeSet {
  int& in;
  int& out;
  int& err;
  std::string_view input;
  std::size_t written = 0;
  bool open() const { return in >= 0 || out >= 0 || err >= 0; }
};

// What the poll waits on: the open pipes; the pidfd once every pipe is closed (only the exit is
// left to wait for); the stop waker.
std::vector<pollfd> poll_set(const PipeSet& pipes, int pidfd, int wake_fd) {
  std::vector<pollfd> fds;
  if (pipes.in >= 0) fds.push_back({pipes.in, POLLOUT, 0});
  if (pipes.out >= 0) fds.push_back({pipes.out, POLLIN, 0});
  if (pipes.err >= 0) fds.push_back({pipes.err, POLLIN, 0});
  if (!pipes.open() && pidfd >= 0) fds.push_back({pidfd, POLLIN, 0});
  if (wake_fd >= 0) fds.push_back({wake_fd, POLLIN, 0});
  return fds;
}

// Feeds the input and drains both outputs where the poll found them ready. Answers a read error.
struct OutputSinks {
  TailSink out, err;
  void finish() {
    out.finish();
    err.finish();
  }
};

std::optional<std::string> serve_ready(const std::vector<pollfd>& fds, PipeSet& pipes, OutputSinks& out) {
  std::optional<std::string> failure;
  for (const auto& p : fds) {
    if (!p.revents) continue;
    if (p.fd == pipes.in) {
      ssize_t n = write_no_sigpipe(pipes.in, pipes.input.data() + pipes.written, pipes.input.size() - pipes.written);
      if (n > 0) pipes.written += static_cast<std::size_t>(n);
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || pipes.written >= pipes.input.size()) close_fd(pipes.in);
    } else if (p.fd == pipes.out) {
      if (int err = drain_pipe(pipes.out, out.out)) failure = errno_text(err);
    } else if (p.fd == pipes.err) {
      if (int err = drain_pipe(pipes.err, out.err)) failure = errno_text(err);
    }
  }
  return failure;
}

// Milliseconds the poll may wait before the deadline (-1: no deadline); nothing once it passed.
std::optional<int> wait_before(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
  if (left.count() <= 0) return std::nullopt;
  return static_cast<int>(left.count()) + 1;
}

}  // namespace

Result<ProcessOutput> Child::communicate(std::string_view input, const RunLimits& limits) {
  ProcessOutput out;
  std::optional<Clock::time_point> deadline;
  if (limits.timeout) deadline = Clock::now() + *limits.timeout;
  StopWaker waker(limits.stop);
  int pidfd = open_pidfd(pid_);

  for (int fd : {in_fd_, out_fd_, err_fd_})
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (in_fd_ >= 0 && input.empty()) close_fd(in_fd_);
  PipeSet pipes{in_fd_, out_fd_, err_fd_, input};
  OutputSinks sinks{{out.stdout_data, out.stdout_bytes, limits.keep_last},
                    {out.stderr_data, out.stderr_bytes, limits.keep_last}};

  // Serve the pipes until the child has closed them all and exited, the limit passes, a stop is
  // asked for or a pipe fails.
  std::optional<std::string> failure;
  bool stopped = false;
  while (true) {
    if (limits.stop.stop_requested()) {
      out.cancelled = stopped = true;
      break;
    }
    auto wait_ms = wait_before(deadline);
    if (!wait_ms) {
      out.timed_out = stopped = true;
      break;
    }
    if (!pipes.open()) {
      if (try_wait()) break;
      if (pidfd < 0 && (*wait_ms < 0 || *wait_ms > 10)) *wait_ms = 10;  // no pidfd: poll the exit
    }
    auto fds = poll_set(pipes, pidfd, waker.fd());
    if (::poll(fds.data(), fds.size(), *wait_ms) < 0 && errno != EINTR) {
      failure = errno_text(errno);
      break;
    }
    if ((failure = serve_ready(fds, pipes, sinks))) break;
  }
  close_fd(pidfd);

  if (stopped || failure) {
    out.status = kill_tree(stopped ? limits.kill_grace : std::chrono::milliseconds{0});
    // Whatever the tree wrote before it ended is still in the pipes.
    if (out_fd_ >= 0) drain_pipe(out_fd_, sinks.out);
    if (err_fd_ >= 0) drain_pipe(err_fd_, sinks.err);
    sinks.finish();
    close_all();
    if (failure) return make_error(*failure);
    return out;
  }
  sinks.finish();
  return finish_output(std::move(out));
}

// --- free functions ---------------------------------------------------------------------------

Result<pid_t> spawn_detached(SpawnOptions options) {
  auto r = spawn_raw(detail::without_pipes(std::move(options)), true);
  if (!r) return make_error(r.error());
  reap_in_background(r->pid);
  return r->pid;
}

Result<WatchedProcess> spawn_detached_watched(SpawnOptions options) {
  auto r = spawn_raw(detail::without_pipes(std::move(options)), true);
  if (!r) return make_error(r.error());
  WatchedProcess p;
  p.pid_ = r->pid;
  p.state_ = std::make_shared<WatchedProcess::State>();
  std::thread([pid = r->pid, state = p.state_] {
    int raw = 0;
    pid_t got;
    while ((got = ::waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {
    }
    state->finish(got == pid ? decode_status(raw) : ExitStatus{});
  }).detach();
  return p;
}

bool kill_process_tree(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0 || pid == ::getpid()) return false;
  if (!is_process_alive(pid)) return false;
  end_tree(pid, grace, [pid] {
    // Reap it if it happens to be our own child; otherwise just watch it go.
    int raw = 0;
    ::waitpid(pid, &raw, WNOHANG);
    return !is_process_alive(pid);
  });
  return true;
}

bool kill_process(pid_t pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

std::optional<std::chrono::system_clock::time_point> process_start_time(pid_t pid, const std::filesystem::path& proc_root) {
  using Clock = std::chrono::system_clock;
  auto stat = read_file_contents(proc_root / std::to_string(pid) / "stat");
  auto sys = read_file_contents(proc_root / "stat");
  if (!stat || !sys) return std::nullopt;
  // Fields after the command name (which may hold blanks and parentheses) end at the last ')'.
  auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 1));
  std::string field;
  // The start time is field 22; the text after ')' begins with field 3.
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return std::nullopt;
  auto btime_at = sys->find("\nbtime ");
  if (btime_at == std::string::npos) return std::nullopt;
  long long btime = std::atoll(sys->c_str() + btime_at + 7);
  long ticks_per_s = ::sysconf(_SC_CLK_TCK);
  if (btime <= 0 || ticks_per_s <= 0) return std::nullopt;
  unsigned long long ticks = std::strtoull(field.c_str(), nullptr, 10);
  auto since_boot = std::chrono::nanoseconds(static_cast<std::int64_t>(ticks * 1'000'000'000ULL / ticks_per_s));
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(btime) + since_boot));
}

namespace {

std::string trim_exe_name(std::string name) {
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  // A replaced binary reads "llama-server (deleted)".
  if (auto pos = name.find(" (deleted)"); pos != std::string::npos) name.erase(pos);
  return name;
}

}  // namespace

std::optional<ProcessIdentity> process_identity(pid_t pid, const std::filesystem::path& proc_root) {
  if (pid <= 0) return std::nullopt;
  auto dir = proc_root / std::to_string(pid);
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return std::nullopt;
  ProcessIdentity id;
  auto exe = std::filesystem::read_symlink(dir / "exe", ec);
  if (!ec && !exe.empty()) {
    id.executable = trim_exe_name(exe.string());
  } else if (auto comm = read_file_contents(dir / "comm")) {
    id.executable = trim_exe_name(*comm);
  }
  id.started = process_start_time(pid, proc_root);
  if (auto cmdline = read_file_contents(dir / "cmdline")) {
    std::vector<std::string> args;
    std::istringstream parts(*cmdline);
    std::string arg;
    while (std::getline(parts, arg, '\0')) args.push_back(arg);
    id.arguments = std::move(args);
  }
  return id;
}

bool is_process_alive(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  auto info = read_stat(pid);
  if (!info) return true;  // exists, but /proc says nothing more
  return !is_dead_state(info->state);
}

std::optional<std::string> process_executable_name(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::string base = "/proc/" + std::to_string(pid);
  std::error_code ec;
  auto target = std::filesystem::read_symlink(base + "/exe", ec);
  if (!ec && !target.empty()) {
    std::string name = target.filename().string();
    constexpr std::string_view deleted = " (deleted)";
    if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
    return name;
  }
  std::ifstream in(base + "/comm");
  std::string comm;
  if (!in || !std::getline(in, comm) || comm.empty()) return std::nullopt;
  return comm;
}

std::vector<pid_t> process_descendants(pid_t pid) {
  auto members = tree_members(pid, 0);
  members.erase(pid);
  return {members.begin(), members.end()};
}

std::vector<pid_t> running_process_ids() {
  std::vector<pid_t> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos) continue;
    out.push_back(static_cast<pid_t>(std::atol(entry.c_str())));
  }
  return out;
}

}  // namespace vantreel::platform
