#pragma once
// Session stores made by the tests: JSONL files with chosen modification times and SQLite
// databases written through the C API, shaped like the stores of OpenCode and Hermes.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/file_bytes.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::testing {

// Sets the modification (and access) time of a file to `seconds` + `nanos` since the epoch.
inline void set_mtime(const std::filesystem::path& p, std::int64_t seconds, long nanos = 0) {
#ifdef _WIN32
  // Windows keeps file times in 100 ns steps from 1601 (the C run time's own call sets whole
  // seconds only).
  constexpr std::int64_t kFrom1601 = 11'644'473'600;
  const auto ticks = static_cast<std::uint64_t>((seconds + kFrom1601) * 10'000'000 + nanos / 100);
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  HANDLE h = ::CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const bool set = h != INVALID_HANDLE_VALUE && ::SetFileTime(h, nullptr, &time, &time);
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  if (!set) throw std::runtime_error("SetFileTime " + platform::path_text(p));
#else
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = times[1].tv_nsec = nanos;
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + p.string());
#endif
}

inline void write_file_at(const std::filesystem::path& p, const std::string& bytes, std::int64_t mtime_seconds) {
  write_all(p, bytes);
  set_mtime(p, mtime_seconds);
}

inline std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A writable connection of the test (the role of the tool that owns the store).
class FixtureDb {
 public:
  explicit FixtureDb(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    if (sqlite3_open_v2(platform::path_text(path).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      throw std::runtime_error("open " + path.string());
    }
  }
  ~FixtureDb() { sqlite3_close_v2(db_); }
  FixtureDb(const FixtureDb&) = delete;
  FixtureDb& operator=(const FixtureDb&) = delete;

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error("sql: " + msg + " in " + sql);
    }
  }
  // Binds one blob parameter (?1) and runs the statement.
  void exec_with_blob(const std::string& sql, const std::string& blob) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) throw std::runtime_error(sql);
    sqlite3_bind_text(stmt, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error(sql);
  }
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

inline void create_opencode_schema(FixtureDb& db) {
  db.exec(
      "CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT, directory TEXT, time_updated INTEGER, time_archived "
      "INTEGER);"
      "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT);");
}

inline void create_hermes_schema(FixtureDb& db) {
  db.exec(
      "CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT, cwd TEXT, started_at REAL, message_count INTEGER, "
      "archived INTEGER DEFAULT 0);"
      "CREATE TABLE messages (id INTEGER PRIMARY KEY, session_id TEXT, role TEXT, content TEXT, timestamp REAL);");
}

}  // namespace vantreel::testing
