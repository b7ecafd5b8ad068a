#pragma once
// The session stores that other AI coding tools keep on this machine: the five tool families,
// where each family's store lies, the walk that collects JSONL session files, and the read-only
// opening of a store database.
//
// Nothing here writes, locks for writing, creates or deletes a file of another tool, and nothing
// logs: a store that is missing or unreadable simply holds no sessions.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::services::usage {

enum class Family : std::uint8_t { Claude = 0, Codex = 1, OpenCode = 2, Hermes = 3, Mimo = 4 };

// "claude", "codex", "opencode", "hermes", "mimo": the IPC family argument, a session's `tool`
// and the first word of its id. Matched exactly (case-sensitive, no trimming).
std::string_view family_text(Family family);
std::optional<Family> family_from_text(std::string_view text);

// The walk depth of a JSONL family's folder: 2 for Claude Code, 4 for Codex.
unsigned family_walk_depth(Family family);

// The folders the stores are found from. `home` unknown means no store is looked at.
struct StoreRoots {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> local_app_data;
  std::optional<std::string> hermes_home_env;  // HERMES_HOME as set, unset when absent

  // The live machine: $HOME (else the password database), $XDG_DATA_HOME (else
  // ~/.local/share) and $HERMES_HOME.
  static StoreRoots from_environment();
};

// Whether a path text is absolute by the rules of a platform: on POSIX it begins with "/"; on
// Windows it has a drive or UNC prefix and a root ("C:\x", "C:/x", "\\server\share",
// "\\?\C:\x"); "\x", "C:x" and bare names are relative there.
enum class PathStyle { Posix, Windows };
bool is_absolute_path_text(std::string_view text, PathStyle style);

// The Hermes home: HERMES_HOME trimmed of white space when that is absolute (existence is not
// checked); else "hermes" in the local application-data folder; else ".hermes" in the home
// folder; else the relative path ".hermes".
std::filesystem::path resolve_hermes_home(const std::optional<std::string>& hermes_home_env,
                                          const std::optional<std::filesystem::path>& local_app_data,
                                          const std::optional<std::filesystem::path>& home,
                                          PathStyle style = PathStyle::Posix);

// The store folder of a family below `home` (for OpenCode the folder holding "opencode.db", for
// Hermes the Hermes home, which ignores `home`). Only builds a path. MiMo Code: mimocode_db_path.
std::filesystem::path family_session_dir(Family family, const std::filesystem::path& home, const StoreRoots& roots);

// MiMo Code's database: ~/.local/share/mimocode/mimocode.db when that is a regular file (links
// followed), else ~/.config/mimocode/mimocode.db unchecked.
std::filesystem::path mimocode_db_path(const std::filesystem::path& home);

// The file names of the database stores inside their folders.
inline constexpr std::string_view kOpenCodeDbName = "opencode.db";
inline constexpr std::string_view kHermesDbName = "state.db";

struct SessionFileEntry {
  std::filesystem::path path;
  std::chrono::system_clock::time_point modified;  // the epoch when it cannot be read
  Family family = Family::Claude;
  std::uint64_t size = 0;  // bytes, as the same metadata read gave it
};

// Appends every "*.jsonl" regular file (links followed, extension compared exactly) found below
// `folder` within `depth` levels (1: the folder itself), depth first in listing order. Whatever
// cannot be listed or read is left out. A call that comes while another walks the same folder to
// the same depth takes that walk's files instead of walking again.
void collect_session_files(std::filesystem::path folder, unsigned depth, Family family,
                           std::vector<SessionFileEntry>& out);

// Whole seconds since the epoch, the fraction dropped; 0 before the epoch.
std::int64_t unix_seconds(std::chrono::system_clock::time_point t);

// ---- store databases ----

inline constexpr std::chrono::milliseconds kStoreBusyTimeout{5000};

class StoreStatement;

// One read-only connection to another tool's database, for one call. Never shared.
class StoreDatabase {
 public:
  StoreDatabase(StoreDatabase&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  StoreDatabase& operator=(StoreDatabase&&) = delete;
  StoreDatabase(const StoreDatabase&) = delete;
  ~StoreDatabase();

  // A prepared statement, or none when preparing fails (no such table, not a database, ...).
  std::optional<StoreStatement> prepare(std::string_view sql) const;

 private:
  friend std::optional<StoreDatabase> open_store_database(const std::filesystem::path&, std::chrono::milliseconds);
  explicit StoreDatabase(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// Opens with SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX (a missing file is never created) and the
// busy timeout. None when the path is not UTF-8, holds a NUL, or the open fails.
std::optional<StoreDatabase> open_store_database(const std::filesystem::path& path,
                                                 std::chrono::milliseconds busy_timeout = kStoreBusyTimeout);

class StoreStatement {
 public:
  StoreStatement(StoreStatement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  StoreStatement& operator=(StoreStatement&&) = delete;
  StoreStatement(const StoreStatement&) = delete;
  ~StoreStatement();

  int parameter_count() const;
  bool bind_int64(int index, std::int64_t value);
  bool bind_double(int index, double value);
  bool bind_text(int index, std::string_view value);

  enum class Step { Row, Done, Error };
  Step step();

  // Column readers: none when the value is NULL or of another storage class.
  std::optional<std::int64_t> integer(int column) const;
  // A REAL, or an INTEGER converted.
  std::optional<double> real_or_integer(int column) const;
  std::optional<std::string> text(int column) const;
  // TEXT or BLOB bytes as they are.
  std::optional<std::string> bytes(int column) const;

 private:
  friend class StoreDatabase;
  explicit StoreStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  sqlite3_stmt* stmt_;
};

}  // namespace vantreel::services::usage
