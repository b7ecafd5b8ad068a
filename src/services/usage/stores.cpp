#include "services/usage/stores.hpp"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>

#include "utils/platform/data_dir.hpp"
#include "utils/platform/environment.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/parallel.hpp"
#include "utils/platform/file_scan.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::usage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFamilyTexts[] = {"claude", "codex", "opencode", "hermes", "mimo"};
constexpr std::string_view kSessionExtension = ".jsonl";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_win_separator(char c) { return c == '\\' || c == '/'; }

// "\\server\share" (either separator): a UNC prefix names a server and a share.
bool has_unc_prefix(std::string_view t) {
  if (t.size() < 2 || !is_win_separator(t[0]) || !is_win_separator(t[1])) return false;
  std::string_view rest = t.substr(2);
  // Verbatim ("\\?\") and device ("\\.\") prefixes are absolute forms too.
  if (rest.size() >= 2 && (rest[0] == '?' || rest[0] == '.') && is_win_separator(rest[1])) return true;
  std::size_t sep = rest.find_first_of("\\/");
  if (sep == 0 || sep == std::string_view::npos) return false;
  return sep + 1 < rest.size() && !is_win_separator(rest[sep + 1]);
}

// The walk is cut into pieces that are walked side by side and joined in order: a piece is a
// folder still to walk to its depth, or (depth 0) files found while cutting. Cutting stops at
// this many folders, or when no folder is left that holds folders.
constexpr std::size_t kSplitFolders = 64;

struct WalkPiece {
  fs::path folder;
  unsigned depth = 0;
  std::vector<SessionFileEntry> found;
};

std::size_t folder_pieces(const std::vector<WalkPiece>& pieces) {
  return static_cast<std::size_t>(std::count_if(pieces.begin(), pieces.end(), [](const WalkPiece& p) { return p.depth > 0; }));
}

// Replaces every folder piece that may hold folders by one level of its listing, in place: its
// files as one piece of depth 0, each subfolder as a folder piece one level less deep. The walk
// order is kept. Answers whether any piece was cut.
bool split_walk_pieces(std::vector<WalkPiece>& pieces) {
  std::vector<WalkPiece> next;
  bool cut = false;
  for (auto& piece : pieces) {
    if (piece.depth < 2) {
      next.push_back(std::move(piece));
      continue;
    }
    cut = true;
    const unsigned below = piece.depth - 1;
    auto files_piece = [&]() -> WalkPiece& {
      if (next.empty() || next.back().depth != 0) next.emplace_back();
      return next.back();
    };
    platform::list_walk_level(
        piece.folder, kSessionExtension,
        [&](fs::path&& path, const platform::FileInfo& info) {
          files_piece().found.push_back({std::move(path), info.modified, Family::Claude, info.size});
        },
        [&](fs::path&& sub) { next.push_back({std::move(sub), below, {}}); });
  }
  pieces = std::move(next);
  return cut;
}

}  // namespace

std::string_view family_text(Family family) { return kFamilyTexts[static_cast<std::size_t>(family)]; }

std::optional<Family> family_from_text(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kFamilyTexts); ++i) {
    if (kFamilyTexts[i] == text) return static_cast<Family>(i);
  }
  return std::nullopt;
}

unsigned family_walk_depth(Family family) { return family == Family::Codex ? 4 : 2; }

StoreRoots StoreRoots::from_environment() {
  StoreRoots roots;
  roots.home = platform::user_home_dir();
  roots.local_app_data = platform::local_app_data_dir();
  if (auto v = platform::env_value_any_case("HERMES_HOME")) roots.hermes_home_env = *v;
  return roots;
}

bool is_absolute_path_text(std::string_view text, PathStyle style) {
  if (style == PathStyle::Posix) return !text.empty() && text.front() == '/';
  if (text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' && is_win_separator(text[2])) return true;
  return has_unc_prefix(text);
}

fs::path resolve_hermes_home(const std::optional<std::string>& hermes_home_env,
                             const std::optional<fs::path>& local_app_data, const std::optional<fs::path>& home,
                             PathStyle style) {
  if (hermes_home_env && utf8::is_valid(*hermes_home_env)) {
    std::string_view trimmed = utf8::trim(*hermes_home_env);
    if (!trimmed.empty() && is_absolute_path_text(trimmed, style)) return platform::path_from_text(trimmed);
  }
  if (local_app_data) return *local_app_data / "hermes";
  if (home) return *home / ".hermes";
  return fs::path(".hermes");
}

fs::path family_session_dir(Family family, const fs::path& home, const StoreRoots& roots) {
  switch (family) {
    case Family::Claude: return home / ".claude" / "projects";
    case Family::Codex: return home / ".codex" / "sessions";
    case Family::OpenCode: return home / ".local" / "share" / "opencode";
    case Family::Hermes:
    case Family::Mimo: break;
  }
  return resolve_hermes_home(roots.hermes_home_env, roots.local_app_data, roots.home);
}

fs::path mimocode_db_path(const fs::path& home) {
  fs::path local = home / ".local" / "share" / "mimocode" / "mimocode.db";
  if (auto info = platform::file_info(local); info && info->regular) return local;
  return home / ".config" / "mimocode" / "mimocode.db";
}

namespace {

// The walk itself: cut into pieces, walked side by side, joined in order. The entries' family is
// set by the caller that takes them.
std::vector<SessionFileEntry> walk_session_files(fs::path folder, unsigned depth) {
  std::vector<WalkPiece> pieces(1);
  pieces[0].folder = std::move(folder);
  pieces[0].depth = depth;
  while (folder_pieces(pieces) < kSplitFolders && split_walk_pieces(pieces)) {
  }
  // Contiguous runs of pieces per item: one item per piece costs more in hand-overs than a
  // small folder's walk.
  const std::size_t runs = std::min(pieces.size(), parallel_width() * 4);
  parallel_for(runs, [&](std::size_t run) {
    for (std::size_t i = run * pieces.size() / runs; i < (run + 1) * pieces.size() / runs; ++i) {
      WalkPiece& piece = pieces[i];
      if (piece.depth == 0) continue;
      // The extension is compared exactly; a name that is only ".jsonl" is a hidden file without one.
      platform::walk_files(piece.folder, piece.depth, kSessionExtension,
                           [&](fs::path&& path, const platform::FileInfo& info) {
                             piece.found.push_back({std::move(path), info.modified, Family::Claude, info.size});
                           });
    }
  });
  std::vector<SessionFileEntry> files;
  for (auto& piece : pieces) std::move(piece.found.begin(), piece.found.end(), std::back_inserter(files));
  return files;
}

// A walk going on now, which a caller walking the same folder to the same depth meanwhile shares.
struct WalkInFlight {
  fs::path folder;
  unsigned depth = 0;
  std::shared_future<std::shared_ptr<const std::vector<SessionFileEntry>>> files;
};

std::mutex g_walks_mutex;
std::vector<std::shared_ptr<WalkInFlight>> g_walks;

}  // namespace

void collect_session_files(fs::path folder, unsigned depth, Family family, std::vector<SessionFileEntry>& out) {
  auto append = [&](const std::vector<SessionFileEntry>& files) {
    out.reserve(out.size() + files.size());
    for (const auto& f : files) out.push_back({f.path, f.modified, family, f.size});
  };
  // The heatmap, the store size and the session list ask for the same folders side by side: a
  // walk that is going on when another caller comes serves that caller too, as if it had walked
  // a moment sooner. A walk that has ended serves no one.
  std::promise<std::shared_ptr<const std::vector<SessionFileEntry>>> promise;
  std::shared_ptr<WalkInFlight> joined, own;
  {
    std::lock_guard lock(g_walks_mutex);
    auto it = std::find_if(g_walks.begin(), g_walks.end(),
                           [&](const auto& w) { return w->depth == depth && w->folder == folder; });
    if (it != g_walks.end()) {
      joined = *it;
    } else {
      own = std::make_shared<WalkInFlight>(WalkInFlight{folder, depth, promise.get_future().share()});
      g_walks.push_back(own);
    }
  }
  if (joined) {
    append(*joined->files.get());
    return;
  }
  struct Done {
    std::shared_ptr<WalkInFlight>& own;
    ~Done() {
      std::lock_guard lock(g_walks_mutex);
      std::erase(g_walks, own);
    }
  } done{own};
  std::shared_ptr<const std::vector<SessionFileEntry>> files;
  try {
    files = std::make_shared<const std::vector<SessionFileEntry>>(walk_session_files(std::move(folder), depth));
  } catch (...) {
    promise.set_exception(std::current_exception());
    throw;
  }
  promise.set_value(files);
  append(*files);
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  if (t.time_since_epoch().count() < 0) return 0;
  return s;
}

// ---- store databases ----

StoreDatabase::~StoreDatabase() {
  if (db_) sqlite3_close_v2(db_);
}

std::optional<StoreStatement> StoreDatabase::prepare(std::string_view sql) const {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK || !stmt) {
    sqlite3_finalize(stmt);
    return std::nullopt;
  }
  return StoreStatement(stmt);
}

std::optional<StoreDatabase> open_store_database(const fs::path& path, std::chrono::milliseconds busy_timeout) {
  const std::string text = platform::path_text(path);
  if (text.find('\0') != std::string::npos || !utf8::is_valid(text)) return std::nullopt;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(text.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return std::nullopt;
  }
  sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
  return StoreDatabase(db);
}

StoreStatement::~StoreStatement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

int StoreStatement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

bool StoreStatement::bind_int64(int index, std::int64_t value) {
  return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

bool StoreStatement::bind_double(int index, double value) {
  return sqlite3_bind_double(stmt_, index, value) == SQLITE_OK;
}

bool StoreStatement::bind_text(int index, std::string_view value) {
  return sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
}

StoreStatement::Step StoreStatement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return Step::Row;
  if (rc == SQLITE_DONE) return Step::Done;
  return Step::Error;
}

std::optional<std::int64_t> StoreStatement::integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt_, column);
}

std::optional<double> StoreStatement::real_or_integer(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, column);
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, column));
  return std::nullopt;
}

std::optional<std::string> StoreStatement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::nullopt;
  auto r = bytes(column);
  if (!r || !utf8::is_valid(*r)) return std::nullopt;
  return r;
}

std::optional<std::string> StoreStatement::bytes(int column) const {
  int type = sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT && type != SQLITE_BLOB) return std::nullopt;
  const void* p = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(stmt_, column))
                                      : sqlite3_column_blob(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  if (!p || n <= 0) return std::string();
  return std::string(static_cast<const char*>(p), static_cast<std::size_t>(n));
}

}  // namespace vantreel::services::usage
