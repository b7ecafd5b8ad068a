#pragma once
// Child processes: spawning with piped or null standard streams, extra environment variables and a
// working folder; collecting both output streams in full; waiting with a time limit that stops the
// child's whole process tree; detached launches; and checks on a process id.
//
// Every spawned child is the leader of a process group of its own (on Windows: the only member of
// a job object of its own), so that it and everything it starts (unless they leave the group on
// purpose) can be ended together. On Windows the pipe ends are C run-time descriptors, there is
// no gentle stop (ending a tree is immediate, the grace period unused) and an ended tree reports
// exit code 1.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "utils/result.hpp"

namespace vantreel::platform {

// Every executable calls this first: a write to a pipe or socket whose reader has gone then
// fails with EPIPE, which each writer takes as the end of that connection, instead of raising
// SIGPIPE, which would end the whole process (splice and plain writes have no per-call way to
// refuse it). Nothing on Windows, which has no such signal.
void ignore_broken_pipe_signal();

// What a standard stream of the child is connected to.
enum class Stdio {
  Null,     // the null device
  Pipe,     // a pipe to this process
  Inherit,  // this process's own stream
};

struct SpawnOptions {
  // Program to run. A name without a "/" is looked up on PATH (the PATH of the child's environment,
  // so an env override of PATH is honoured); a name with a "/" is used as given.
  std::string program;
  // Arguments after argv[0] (argv[0] is the program as given).
  std::vector<std::string> args;
  // Variables set in the child on top of this process's environment (later entries win).
  std::vector<std::pair<std::string, std::string>> env;
  // Variables removed from the child's environment.
  std::vector<std::string> env_remove;
  // Working folder of the child; this process's when unset.
  std::optional<std::filesystem::path> cwd;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;
  // Windows: the child gets a console window of its own (CREATE_NEW_CONSOLE instead of
  // CREATE_NO_WINDOW), and its standard streams are that console's: the three modes above are not
  // used. For a program the user works in, started with spawn_detached. Ignored on POSIX.
  bool new_console = false;
};

// How a process ended.
struct ExitStatus {
  std::optional<int> code;    // set when the process exited normally
  std::optional<int> signal;  // set when a signal ended it
  bool success() const { return code && *code == 0; }
  // The exit code, or 128 + signal number for a process ended by a signal (the shell's convention).
  int code_or_signal() const { return code ? *code : 128 + signal.value_or(0); }
};

struct ProcessOutput {
  ExitStatus status;
  std::string stdout_data;  // raw bytes, not decoded (only the last ones under RunLimits::keep_last)
  std::string stderr_data;
  std::uint64_t stdout_bytes = 0;  // how many bytes each stream carried in all
  std::uint64_t stderr_bytes = 0;
  bool timed_out = false;   // the time limit ran out and the process tree was stopped
  bool cancelled = false;   // the stop token fired and the process tree was stopped
};

struct RunLimits {
  // No limit when unset. When it runs out, the child's process tree is ended (SIGTERM, then SIGKILL
  // after `kill_grace`) and the output read so far is returned with `timed_out` set.
  std::optional<std::chrono::milliseconds> timeout;
  // A stop request ends the process tree the same way and sets `cancelled`.
  std::stop_token stop;
  std::chrono::milliseconds kill_grace{2000};
  // When set, only the last this many bytes of each output stream are kept (the rest is read and
  // dropped as it comes, so a child's output of any size costs a bounded amount of memory).
  std::optional<std::size_t> keep_last;
};

// A running child process. Movable, not copyable. Destroying a Child that still runs ends its
// process tree and reaps it; call detach() to let it run on.
class Child {
 public:
  static Result<Child> spawn(const SpawnOptions& options);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // Pipe ends (-1 when the stream is not piped). The Child keeps owning them unless taken:
  // take_* hands the descriptor over to the caller, who must close it.
  int stdin_fd() const { return in_fd_; }
  int stdout_fd() const { return out_fd_; }
  int stderr_fd() const { return err_fd_; }
  int take_stdin_fd();
  int take_stdout_fd();
  int take_stderr_fd();
  void close_stdin();

  // Writes `input` to the child's standard input (when piped, then closes it), reads both output
  // streams to their end while doing so, and waits for the child. Honours the limits.
  Result<ProcessOutput> communicate(std::string_view input = {}, const RunLimits& limits = {});

  // Blocks until the child has ended and reaps it.
  Result<ExitStatus> wait();
  // Reaps the child when it has ended; nothing while it runs.
  std::optional<ExitStatus> try_wait();
  // Waits at most `timeout`; nothing when the child still runs afterwards.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);

  // Ends the child's process tree: SIGTERM to the group and every descendant, then SIGKILL to
  // whatever remains after `grace`. Reaps the child. Returns its exit status.
  ExitStatus kill_tree(std::chrono::milliseconds grace = std::chrono::milliseconds{2000});

  // Lets the child run on: its pipes are closed and a background thread reaps it when it ends.
  void detach();

  bool reaped() const { return status_.has_value(); }

 private:
  Child() = default;
  void close_all();
  // The end of a communicate that ran to the child's exit: our pipe ends closed, the child reaped
  // and its status put into `out`.
  Result<ProcessOutput> finish_output(ProcessOutput out);
  void release();
  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<ExitStatus> status_;
#ifdef _WIN32
  void* process_ = nullptr;  // the process handle
  void* job_ = nullptr;      // the job object that holds the child's tree
#endif
};

// Spawns, feeds `input` to a piped standard input, collects both output streams in full and waits.
// An error only when the process cannot be started (or its pipes cannot be read): a non-zero exit
// is a normal result.
Result<ProcessOutput> run_process(const SpawnOptions& options, const RunLimits& limits = {},
                                  std::string_view input = {});

// Starts a process in a new session, with its standard streams on the null device unless the
// options say otherwise, and does not wait for it (it is reaped in the background). Returns its
// process id.
Result<pid_t> spawn_detached(SpawnOptions options);

// A process started like spawn_detached whose early end can still be seen: a background thread
// reaps it and keeps how it ended. Copies share the one record.
class WatchedProcess {
 public:
  pid_t pid() const { return pid_; }
  // How it ended, waiting at most `timeout`; nothing while it still runs.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout) const;

 private:
  friend Result<WatchedProcess> spawn_detached_watched(SpawnOptions options);
  // Filled once by the back end's watcher thread.
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<ExitStatus> status;
    void finish(ExitStatus s) {
      std::lock_guard lock(mutex);
      status = s;
      cv.notify_all();
    }
  };
  pid_t pid_ = -1;
  std::shared_ptr<State> state_;
};

// spawn_detached, keeping a watch on the process's end.
Result<WatchedProcess> spawn_detached_watched(SpawnOptions options);

// Ends `pid` and all its descendants (found through /proc), and its process group when it leads
// one. With a grace period, SIGTERM goes first and SIGKILL follows for what remains after it;
// without, SIGKILL at once. Returns false when no such process existed.
bool kill_process_tree(pid_t pid, std::chrono::milliseconds grace = std::chrono::milliseconds{0});

// Ends `pid` at once (SIGKILL; TerminateProcess), no descendants. False when it could not be ended
// (no such process, or not ours).
bool kill_process(pid_t pid);

// When the process started: from <proc_root>/<pid>/stat and the boot time in <proc_root>/stat on
// POSIX (tests plant a table of their own there); Windows asks the process (its creation time)
// and ignores `proc_root`. Nothing when the process cannot be inspected.
std::optional<std::chrono::system_clock::time_point> process_start_time(pid_t pid,
                                                                        const std::filesystem::path& proc_root);

// What a running process is: enough to tell whether a recorded process id still names the program
// that was recorded, or one that has taken over the id since.
struct ProcessIdentity {
  // The executable's full path, UTF-8. On POSIX, when the /proc link is unreadable (another user's
  // process), only the kernel's short name; empty when neither is readable.
  std::string executable;
  // When the process started; nothing when it cannot be read.
  std::optional<std::chrono::system_clock::time_point> started;
  // The command line, argv[0] first. POSIX only: on Windows it lives in the other process's memory
  // and is not read, so this stays empty there.
  std::optional<std::vector<std::string>> arguments;
};

// The identity of `pid`: on POSIX from <proc_root>/<pid> (exe, comm, cmdline) and the start time as
// process_start_time reads it; on Windows from the process itself (its image name and creation
// time), ignoring `proc_root`. Nothing when no such process runs; a process that exists but cannot
// be inspected gives an identity with an empty executable.
std::optional<ProcessIdentity> process_identity(pid_t pid, const std::filesystem::path& proc_root = "/proc");

// True when a process with this id exists and has not ended (a zombie counts as ended).
bool is_process_alive(pid_t pid);

// The file name of the process's executable (from /proc/<pid>/exe, else /proc/<pid>/comm);
// nothing when the process does not exist or cannot be inspected.
std::optional<std::string> process_executable_name(pid_t pid);

// The ids of the descendants of `pid` (children, grandchildren, ...), read from /proc.
std::vector<pid_t> process_descendants(pid_t pid);

// The ids of the processes now running (on POSIX the numbered entries of /proc; on Windows a
// process snapshot), this one included.
std::vector<pid_t> running_process_ids();

}  // namespace vantreel::platform
