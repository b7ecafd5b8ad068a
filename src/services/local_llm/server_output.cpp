#include "services/local_llm/server_output.hpp"

#include "services/local_llm/server_state.hpp"
#include "utils/json_string.hpp"
#include "utils/log.hpp"
#include "utils/platform/path_lookup.hpp"

#include <boost/asio/co_spawn.hpp>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <exception>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace vantreel::services::local_llm {

namespace {

std::string json_string(std::string_view text) {
  std::string out;
  json_string::append_quoted(out, text);
  return out;
}

constexpr std::string_view kTarget = "vantreel_core::services::local_llm::server";

// Never destroyed: the watcher threads nobody joins may still look here while the program exits.
std::mutex& stop_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::set<std::uint32_t>& requested_stops() {
  static auto* s = new std::set<std::uint32_t>;
  return *s;
}
bool take_requested_stop(std::uint32_t pid) {
  std::lock_guard lock(stop_mutex());
  return requested_stops().erase(pid) > 0;
}

// How many reader and watcher threads, and tasks they handed to the run time, have not ended.
// Never destroyed, like the stops above.
struct WatcherTally {
  std::mutex mutex;
  std::condition_variable idle;
  int busy = 0;
};
WatcherTally& watcher_tally() {
  static auto* t = new WatcherTally;
  return *t;
}

// Counts one thread or task from its making to its end: the mark goes with it (in the thread's
// function, in the task's completion handler), so a task dropped unrun ends its count too.
class BusyMark {
 public:
  BusyMark() {
    std::lock_guard lock(watcher_tally().mutex);
    ++watcher_tally().busy;
  }
  BusyMark(BusyMark&& o) noexcept : counted_(std::exchange(o.counted_, false)) {}
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;
  BusyMark& operator=(BusyMark&&) = delete;
  ~BusyMark() {
    if (!counted_) return;
    auto& t = watcher_tally();
    {
      std::lock_guard lock(t.mutex);
      --t.busy;
    }
    t.idle.notify_all();
  }

 private:
  bool counted_ = true;
};

// Hands `task` to the run time, counted until it ends.
void spawn_counted(Runtime& runtime, Awaitable<void> task) {
  boost::asio::co_spawn(runtime.executor(), std::move(task), [mark = BusyMark()](const std::exception_ptr&) {});
}

// One reader's lines on their way into the server log: a single drain task at a time takes
// everything queued so far, so lines enter the log in the order they were read.
class LineQueue : public std::enable_shared_from_this<LineQueue> {
 public:
  LineQueue(Runtime* runtime, std::uint32_t pid) : runtime_(runtime), pid_(pid) {}

  void push(std::string line) {
    if (!runtime_) return;
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    if (draining_) return;
    draining_ = true;
    spawn_counted(*runtime_, drain(shared_from_this()));
  }

 private:
  static Awaitable<void> drain(std::shared_ptr<LineQueue> self) {
    for (;;) {
      std::vector<std::string> batch;
      {
        std::lock_guard lock(self->mutex_);
        if (self->lines_.empty()) {
          self->draining_ = false;
          co_return;
        }
        batch.assign(std::make_move_iterator(self->lines_.begin()), std::make_move_iterator(self->lines_.end()));
        self->lines_.clear();
      }
      auto op = append_server_output_lines(self->pid_, std::move(batch));
      co_await std::move(op);
    }
  }

  Runtime* runtime_;
  std::uint32_t pid_;
  std::mutex mutex_;
  std::deque<std::string> lines_;
  bool draining_ = false;
};

void pipe_server_output(std::string_view stream, int fd, std::uint32_t pid, const ServerWatchContext& ctx,
                        ServerRun& run) {
  auto queue = std::make_shared<LineQueue>(ctx.runtime, pid);
  read_lines(fd, [&](std::string line) {
    log::debug(kTarget, fmt::format("[llama-server {}] {}", stream, line));
    if (ctx.emit) ctx.emit(kServerOutputEvent, json_string(line));
    run.add_line(line);
    queue->push(std::move(line));
  });
  ::close(fd);
  run.reader_done();
  log::infof(kTarget, "[LocalLLM] {} reader finished for PID {}", stream, pid);
}

std::string describe(const Result<platform::ExitStatus>& outcome) {
  if (!outcome) return fmt::format("Err({})", outcome.error());
  if (outcome->code) return fmt::format("exit status: {}", *outcome->code);
  return fmt::format("signal: {}", outcome->signal.value_or(0));
}

constexpr std::chrono::milliseconds kReaderDrain{2000};

void watch_server_exit(platform::Child child, std::uint32_t pid, const ServerWatchContext& ctx, ServerRun& run) {
  auto outcome = child.wait();
  std::string rendered = describe(outcome);
  log::infof(kTarget, "[LocalLLM] PID {} exited: {}", pid, rendered);
  bool requested = take_requested_stop(pid);
  bool during_start = run.report_end(rendered);
  bool crashed = !requested && !during_start && !(outcome && outcome->success());
  if (during_start) {
    log::infof(kTarget, "[LocalLLM] PID {} ended during its start", pid);
  } else if (crashed) {
    log::errorf(kTarget, "[LocalLLM] PID {} crashed unexpectedly: {}", pid, rendered);
    // The crash lines come after the server's last output (its reason is usually there), and
    // nothing a reader still emits comes between them; a pipe that a grandchild keeps open does
    // not hold the report back for long.
    run.wait_readers(kReaderDrain);
    if (ctx.emit) {
      ctx.emit(kServerOutputEvent, json_string(kCrashEventLine));
      ctx.emit(kServerOutputEvent, json_string(kRestartEventLine));
    }
  } else if (requested) {
    log::infof(kTarget, "[LocalLLM] PID {} ended by a requested stop", pid);
  } else {
    log::infof(kTarget, "[LocalLLM] PID {} exited cleanly", pid);
  }
  if (!ctx.runtime) {
    log::errorf(kTarget, "[LocalLLM] No async run time available in the crash watcher thread (PID {})", pid);
    return;
  }
  spawn_counted(*ctx.runtime, reset_server_state_after_exit(pid, crashed));
}

}  // namespace

bool wait_server_watchers_idle(std::chrono::milliseconds limit) {
  auto& t = watcher_tally();
  std::unique_lock lock(t.mutex);
  return t.idle.wait_for(lock, limit, [&] { return t.busy == 0; });
}

void note_requested_stop(std::uint32_t pid) {
  std::lock_guard lock(stop_mutex());
  requested_stops().insert(pid);
}

void read_lines(int fd, const std::function<void(std::string line)>& on_line) {
  std::vector<char> buffer(kReadBufferBytes);
  std::string pending;
  auto deliver = [&](std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    on_line(platform::utf8_lossy(raw));
  };
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      deliver(std::string_view(pending).substr(start, nl - start));
    pending.erase(0, start);
  }
  if (!pending.empty()) deliver(pending);
}

void ServerRun::add_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  tail_.emplace_back(line);
  while (tail_.size() > kTailLines) tail_.pop_front();
}

std::vector<std::string> ServerRun::tail() const {
  std::lock_guard lock(mutex_);
  return {tail_.begin(), tail_.end()};
}

void ServerRun::expect_readers(int count) {
  std::lock_guard lock(mutex_);
  readers_open_ = count;
}

void ServerRun::reader_done() {
  {
    std::lock_guard lock(mutex_);
    if (readers_open_ > 0) --readers_open_;
  }
  readers_cv_.notify_all();
}

bool ServerRun::readers_done() const {
  std::lock_guard lock(mutex_);
  return readers_open_ == 0;
}

bool ServerRun::wait_readers(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return readers_cv_.wait_for(lock, limit, [&] { return readers_open_ == 0; });
}

bool ServerRun::report_end(std::string outcome) {
  std::lock_guard lock(mutex_);
  ended_ = std::move(outcome);
  return starting_;
}

bool ServerRun::finish_start() {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  starting_ = false;
  return true;
}

std::optional<std::string> ServerRun::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void spawn_server_watchers(platform::Child child, std::uint32_t pid, ServerWatchContext context,
                           std::shared_ptr<ServerRun> run) {
  int out = child.take_stdout_fd();
  int err = child.take_stderr_fd();
  run->expect_readers((out >= 0) + (err >= 0));
  // Each thread's mark is the last thing it lets go of.
  if (out >= 0)
    std::thread([mark = BusyMark(), out, pid, context, run] { pipe_server_output("stdout", out, pid, context, *run); })
        .detach();
  if (err >= 0)
    std::thread([mark = BusyMark(), err, pid, context, run] { pipe_server_output("stderr", err, pid, context, *run); })
        .detach();
  std::thread([mark = BusyMark(), c = std::move(child), pid, context, run]() mutable {
    watch_server_exit(std::move(c), pid, context, *run);
  }).detach();
}

}  // namespace vantreel::services::local_llm
