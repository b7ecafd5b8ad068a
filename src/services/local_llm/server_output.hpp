#pragma once
// Following a started server process: a reader per output stream and an exit watcher, each on a
// plain thread that nobody joins. Every output line goes to the front end on "local-llm-stdout"
// and, through the run time, into the server log; the watcher reports the end and has the state
// reset. The threads never take the state's mutex themselves.
//
// Each reader keeps its lines in order: they wait in one queue per reader, drained by one task at
// a time. A line that is not valid UTF-8 is repaired (U+FFFD) and reading goes on, so the pipe
// never fills. An end that the program asked for (note_requested_stop before the kill) is no crash,
// and neither is an end during the server's own start: the start's error reports it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/platform/process.hpp"
#include "utils/runtime.hpp"

namespace vantreel::services::local_llm {

inline constexpr std::string_view kServerOutputEvent = "local-llm-stdout";
inline constexpr std::string_view kCrashEventLine = "⚠️ LLM server process crashed! Status updated to Stopped.";
inline constexpr std::string_view kRestartEventLine = "   Click START to restart the LLM server.";
inline constexpr std::size_t kReadBufferBytes = 8192;

// What the threads reach of the application. `runtime` must outlive them (the program's run time).
struct ServerWatchContext {
  std::function<void(std::string_view event, std::string payload_json)> emit;
  Runtime* runtime = nullptr;
};

// One started server as its start and its proxy see it: the last lines of its output, whether the
// readers have reached the end of their streams, and how it ended. Until the start says the server
// answers (finish_start), an end belongs to the start: the watcher reports no crash for it. The
// watcher threads, the start and the proxy share it; every member is thread-safe.
class ServerRun {
 public:
  static constexpr std::size_t kTailLines = 40;

  void add_line(std::string_view line);
  std::vector<std::string> tail() const;
  void expect_readers(int count);
  void reader_done();
  bool readers_done() const;
  // Waits until both readers reached their ends, at most `limit`; true when they did.
  bool wait_readers(std::chrono::milliseconds limit) const;
  // The watcher's report of the end ("exit status: 1"); true when the start was still waiting.
  bool report_end(std::string outcome);
  // The start's report that the server answers; false when it had ended first.
  bool finish_start();
  // How the server ended; none while it runs.
  std::optional<std::string> ended() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable readers_cv_;
  std::deque<std::string> tail_;
  int readers_open_ = 0;
  bool starting_ = true;
  std::optional<std::string> ended_;
};

// Starts the two readers (for the piped streams) and the watcher, which takes over the child.
// `run` hears of every line and of the end.
void spawn_server_watchers(platform::Child child, std::uint32_t pid, ServerWatchContext context,
                           std::shared_ptr<ServerRun> run);

// Waits, at most `limit`, until every reader and watcher thread started so far has ended and
// every task they handed to the run time has finished (or was dropped with its run time); true
// when they had. A run time that is about to go waits for them first: a thread that nobody
// joins would otherwise hand it work as it goes, and a task it dropped while the task waited
// for the state's mutex would never end.
bool wait_server_watchers_idle(std::chrono::milliseconds limit);

// The stop that follows will end `pid` on purpose: its exit is reported as a stop, not a crash.
void note_requested_stop(std::uint32_t pid);

// Splits a stream into lines as the readers do: at "\n", a "\r" before it dropped, a last line
// without "\n" delivered at the end; invalid UTF-8 repaired. For each line `on_line` is called.
// Reads `fd` to its end or first error; does not close it.
void read_lines(int fd, const std::function<void(std::string line)>& on_line);

}  // namespace vantreel::services::local_llm
