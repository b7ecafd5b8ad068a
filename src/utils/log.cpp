#include "utils/log.hpp"

#include "utils/fs.hpp"
#include "utils/platform/file_io.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <system_error>
#include <vector>

namespace vantreel::log {

namespace {

const char* level_name(Level level) {
  static constexpr const char* names[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  return names[static_cast<int>(level)];
}

std::tm utc(std::time_t when) { return platform::utc_time(when); }

void write_stdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

struct Global {
  std::mutex mutex;
  std::unique_ptr<FileSink> sink;
  std::mutex observers_mutex;
  std::map<std::uint64_t, std::shared_ptr<const Observer>> observers;
  std::uint64_t next_observer = 1;
};

Global& global() {
  static Global* g = new Global();  // lives to the very end of the process
  return *g;
}

}  // namespace

std::string format_line(std::time_t when, Level level, std::string_view target, std::string_view message) {
  std::tm tm = utc(when);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_name(level), message);
}

std::string rotated_name(std::time_t when) {
  std::tm tm = utc(when);
  return fmt::format("vantreel_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// ---- FileSink ----

FileSink::FileSink(std::filesystem::path dir, FileSinkOptions options)
    : dir_(std::move(dir)), path_(dir_ / kFileName), options_(std::move(options)) {}

FileSink::~FileSink() = default;

Result<std::unique_ptr<FileSink>> FileSink::open(const std::filesystem::path& dir, FileSinkOptions options) {
  if (auto made = create_private_folders(dir); !made) return make_error(made.error());
  std::unique_ptr<FileSink> sink(new FileSink(dir, std::move(options)));
  std::lock_guard lock(sink->mutex_);
  auto size = platform::regular_file_size(sink->path_);
  if (size && *size >= sink->options_.max_bytes) sink->rotate();
  std::string error;
  if (!sink->file_.is_open() && !sink->open_file(&error)) return make_error(error);
  return sink;
}

std::time_t FileSink::now() const {
  if (options_.clock) return options_.clock();
  return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

bool FileSink::open_file(std::string* error) {
  auto file = platform::AppendFile::open(path_);
  if (!file) {
    if (error) *error = file.error();
    return false;
  }
  file_ = std::move(file).value();
  size_ = file_.initial_size();
  return true;
}

void FileSink::rotate() {
  file_.close();
  std::error_code ec;
  std::filesystem::path target = dir_ / rotated_name(now());
  if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
    // Same second as an earlier rotation: move that file aside under the first free ".bak" name.
    std::filesystem::path aside = platform::with_suffix(target, ".bak");
    for (int n = 1; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)); ++n)
      aside = platform::with_suffix(target, fmt::format(".{}.bak", n));
    std::filesystem::rename(target, aside, ec);
  }
  if (!std::filesystem::exists(std::filesystem::symlink_status(target, ec)))
    std::filesystem::rename(path_, target, ec);
  // If the rename failed the current file is simply reopened and appended to: no record is lost.
  // A sink that cannot reopen drops lines until a later write opens it again.
  open_file();
}

void FileSink::write(Level level, std::string_view target, std::string_view message) {
  std::string line = format_line(now(), level, target, message);
  {
    std::lock_guard lock(mutex_);
    if (!file_.is_open()) open_file();  // retried on every line; a failure drops only this line
    if (file_.is_open() && size_ > 0 && size_ + line.size() > options_.max_bytes) rotate();
    if (file_.append(line)) size_ += line.size();
  }
  if (options_.echo_to_stdout) write_stdout(line);
}

// ---- the process-wide logger ----

Result<void> install(const std::filesystem::path& log_dir) {
  auto sink = FileSink::open(log_dir);
  if (!sink) return make_error(sink.error());
  Global& g = global();
  std::lock_guard lock(g.mutex);
  g.sink = std::move(sink).value();
  return {};
}

void uninstall() {
  Global& g = global();
  std::lock_guard lock(g.mutex);
  g.sink.reset();
}

std::uint64_t add_observer(Observer observer) {
  Global& g = global();
  std::lock_guard lock(g.observers_mutex);
  std::uint64_t id = g.next_observer++;
  g.observers.emplace(id, std::make_shared<const Observer>(std::move(observer)));
  return id;
}

void remove_observer(std::uint64_t id) {
  Global& g = global();
  std::lock_guard lock(g.observers_mutex);
  g.observers.erase(id);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (level > Level::Info) return;
  Global& g = global();
  {
    std::lock_guard lock(g.mutex);
    if (g.sink) {
      g.sink->write(level, target, message);
    } else {
      std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
      write_stdout(format_line(now, level, target, message));
    }
  }
  std::vector<std::shared_ptr<const Observer>> observers;
  {
    std::lock_guard lock(g.observers_mutex);
    for (auto& [id, o] : g.observers) observers.push_back(o);
  }
  for (auto& o : observers) (*o)(level, target, message);
}

}  // namespace vantreel::log
