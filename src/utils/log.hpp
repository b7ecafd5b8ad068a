#pragma once
// The process-wide logger. Every subsystem logs through these calls; the target is the module
// path of the code that logs ("vantreel_core", "vantreel_core::services::codex_proxy::server").
// The message begins with its bracketed component tag ("[Setup] ...").
//
// Records at Error, Warn and Info are written; Debug and Trace are dropped. Until `install` runs
// they go to standard output only; afterwards to `vantreel.log` in the log folder and then to
// standard output. A line reads "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" in UTC.
#include <fmt/format.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "utils/platform/file_io.hpp"
#include "utils/result.hpp"

namespace vantreel::log {

enum class Level { Error, Warn, Info, Debug, Trace };

void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }

template <class... A>
void errorf(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warnf(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void infof(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}

// Starts writing `vantreel.log` in `log_dir` (created with its parents when missing). On failure
// the logger keeps writing to standard output only.
Result<void> install(const std::filesystem::path& log_dir);
// Closes the installed file; records go to standard output again.
void uninstall();

// Observers see every record that passes the level filter (tests use this to check log lines).
using Observer = std::function<void(Level, std::string_view target, std::string_view message)>;
std::uint64_t add_observer(Observer observer);
void remove_observer(std::uint64_t id);

// ---- the pieces behind `install`, usable on their own ----

inline constexpr std::uint64_t kMaxFileBytes = 4'194'304;
inline constexpr std::string_view kFileName = "vantreel.log";

// "[2025-01-31][08:05:09][target][INFO] message\n" for the UTC time `when`.
std::string format_line(std::time_t when, Level level, std::string_view target, std::string_view message);

// "vantreel_2025-01-31_08-05-09.log" for the UTC time `when`.
std::string rotated_name(std::time_t when);

struct FileSinkOptions {
  std::uint64_t max_bytes = kMaxFileBytes;
  std::function<std::time_t()> clock;  // empty: the system clock
  bool echo_to_stdout = true;
};

// `vantreel.log` in one folder, appended to, rotated when it would pass `max_bytes`. A rotated
// file is renamed "vantreel_<UTC date-time>.log"; if that name is taken, the older file moves to
// "<name>.bak" (or "<name>.1.bak", "<name>.2.bak", ... when those are taken too), so rotation
// never overwrites a file. Thread-safe.
class FileSink {
 public:
  static Result<std::unique_ptr<FileSink>> open(const std::filesystem::path& dir, FileSinkOptions options = {});
  ~FileSink();
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void write(Level level, std::string_view target, std::string_view message);
  const std::filesystem::path& path() const { return path_; }

 private:
  FileSink(std::filesystem::path dir, FileSinkOptions options);
  std::time_t now() const;
  bool open_file(std::string* error = nullptr);
  void rotate();

  std::filesystem::path dir_;
  std::filesystem::path path_;
  FileSinkOptions options_;
  std::mutex mutex_;
  platform::AppendFile file_;
  std::uint64_t size_ = 0;
};

}  // namespace vantreel::log
