#include "services/tool_config/codex_session_merge.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/tool_config/config_text.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/file_scan.hpp"
#include "utils/json_string.hpp"

namespace vantreel::services::tool_config {

namespace {

constexpr std::string_view kTarget = "vantreel_core::services::codex_session_merge";
constexpr std::string_view kBackupMark = ".vt-merge-bak-";
constexpr std::size_t kCopyBuffer = 8192;

// ---- SQLite -------------------------------------------------------------------------------------

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
struct StmtCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// The outcome of one statement: its result code, the first column of its first row (a count),
// and the library's text on failure.
struct SqlOutcome {
  int code = SQLITE_OK;
  std::int64_t value = 0;
  std::string error;

  bool ok() const { return code == SQLITE_OK; }
  bool busy() const { return (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED; }
};

// Runs `sql` to its end with ?1 bound to `bound` when given.
SqlOutcome run(sqlite3* db, const char* sql, std::optional<std::string_view> bound = std::nullopt) {
  SqlOutcome out;
  sqlite3_stmt* raw = nullptr;
  out.code = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  Stmt stmt(raw);
  if (out.code != SQLITE_OK) {
    out.error = sqlite3_errmsg(db);
    return out;
  }
  if (bound) sqlite3_bind_text(raw, 1, bound->data(), static_cast<int>(bound->size()), SQLITE_TRANSIENT);
  bool first = true;
  for (;;) {
    int rc = sqlite3_step(raw);
    if (rc == SQLITE_ROW) {
      if (first) out.value = sqlite3_column_int64(raw, 0);
      first = false;
      continue;
    }
    if (rc == SQLITE_DONE) {
      out.code = SQLITE_OK;
      return out;
    }
    out.code = rc;
    out.error = sqlite3_errmsg(db);
    return out;
  }
}

Db open_db(const std::filesystem::path& path, int flags, std::string& error) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(platform::path_text(path).c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) {
    error = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return nullptr;
  }
  return db;
}

// ---- state databases ----------------------------------------------------------------------------

bool is_state_db_name(const std::string& name) {
  return utf8::is_valid(name) && name.starts_with("state_") && name.ends_with(".sqlite") &&
         name.find(kBackupMark) == std::string::npos;
}

std::vector<std::filesystem::path> find_state_dbs(const std::filesystem::path& codex_dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& folder : {codex_dir, codex_dir / "sqlite"}) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec) || type_ec) continue;
      if (is_state_db_name(platform::path_text(it->path().filename()))) out.push_back(it->path());
    }
  }
  return out;
}

std::string local_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm = platform::local_time(now);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

std::filesystem::path backup_path_for(const std::filesystem::path& db) {
  std::string name = db.has_filename() ? utf8::to_valid(platform::path_text(db.filename())) : std::string("state.sqlite");
  return db.parent_path() / fmt::format("{}{}{}", name, kBackupMark, local_stamp());
}

// The copy opens, passes quick_check and holds the rows about to change.
Result<void> verify_backup(const std::filesystem::path& backup, std::string_view provider) {
  std::string error;
  Db db = open_db(backup, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, error);
  if (!db) return make_error("the copy does not open: " + error);
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), "PRAGMA quick_check", -1, &raw, nullptr) != SQLITE_OK)
    return make_error(std::string("quick_check: ") + sqlite3_errmsg(db.get()));
  Stmt check(raw);
  if (sqlite3_step(raw) != SQLITE_ROW) return make_error(std::string("quick_check: ") + sqlite3_errmsg(db.get()));
  const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
  if (verdict == nullptr || std::string_view(verdict) != "ok")
    return make_error(fmt::format("quick_check: {}", verdict ? verdict : "no answer"));
  SqlOutcome rows = run(db.get(), "SELECT count(*) FROM threads WHERE model_provider IS NOT ?1", provider);
  if (!rows.ok()) return make_error("the copy cannot be read: " + rows.error);
  if (rows.value == 0) return make_error("the copy lacks the rows to change");
  return {};
}

void prune_backups(const std::filesystem::path& db, std::size_t keep) {
  if (!db.has_parent_path()) return;
  const std::string name = platform::path_text(db.filename());
  if (!utf8::is_valid(name)) return;
  const std::string prefix = name + std::string(kBackupMark);
  std::vector<std::filesystem::path> backups;
  std::error_code ec;
  std::filesystem::directory_iterator it(db.parent_path(), ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string entry = platform::path_text(it->path().filename());
    if (utf8::is_valid(entry) && entry.starts_with(prefix)) backups.push_back(it->path());
  }
  std::sort(backups.begin(), backups.end());
  for (std::size_t i = 0; i + keep < backups.size(); ++i) std::filesystem::remove(backups[i], ec);
}

void note_locked(const std::filesystem::path& db, MergeCounts& counts) {
  ++counts.dbs_skipped;
  log::warnf(kTarget, "[CodexMerge] state db {}: locked by another process (is Codex running?); skipped", platform::path_text(db));
}

void retag_db(const std::filesystem::path& path, std::string_view provider, const MergeOptions& options,
              MergeCounts& counts) {
  ++counts.dbs_seen;
  std::string error = "path is not valid UTF-8";
  Db db = utf8::is_valid(platform::path_text(path)) ? open_db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, error) : nullptr;
  if (!db) {
    log::warnf(kTarget, "[CodexMerge] state db {}: {}", platform::path_text(path), fmt::format("open: {}", error));
    return;
  }
  sqlite3_busy_timeout(db.get(), static_cast<int>(options.busy_timeout.count()));

  SqlOutcome column =
      run(db.get(), "SELECT count(*) FROM pragma_table_info('threads') WHERE name = 'model_provider'");
  if (column.busy()) return note_locked(path, counts);
  if (!column.ok() || column.value == 0) return;

  SqlOutcome pending = run(db.get(), "SELECT count(*) FROM threads WHERE model_provider IS NOT ?1", provider);
  if (pending.busy()) return note_locked(path, counts);
  if (!pending.ok()) {
    log::warnf(kTarget, "[CodexMerge] state db {}: {}", platform::path_text(path), fmt::format("count: {}", pending.error));
    return;
  }
  if (pending.value == 0) return;

  // The copy's name is bound, never spliced into the statement.
  const std::filesystem::path backup = backup_path_for(path);
  SqlOutcome copied = run(db.get(), "VACUUM INTO ?1", platform::path_text(backup));
  if (copied.busy()) return note_locked(path, counts);
  Result<void> verified = copied.ok() ? verify_backup(backup, provider) : Result<void>(make_error(copied.error));
  if (!verified) {
    if (copied.ok()) {
      std::error_code ec;
      std::filesystem::remove(backup, ec);
    }
    log::warnf(kTarget, "[CodexMerge] backup of {} failed; skipping retag: {}", platform::path_text(path), verified.error());
    ++counts.dbs_skipped;
    return;
  }
  prune_backups(path, options.backups_kept);

  SqlOutcome updated = run(db.get(), "UPDATE threads SET model_provider = ?1 WHERE model_provider IS NOT ?1", provider);
  if (updated.busy()) return note_locked(path, counts);
  if (!updated.ok()) {
    log::warnf(kTarget, "[CodexMerge] state db {}: {}", platform::path_text(path), fmt::format("update: {}", updated.error));
    return;
  }
  counts.threads_retagged += static_cast<std::size_t>(sqlite3_changes64(db.get()));
}

// ---- rollout files ------------------------------------------------------------------------------

bool recently_changed(const std::filesystem::path& file, std::chrono::seconds min_age) {
  std::error_code ec;
  auto modified = std::filesystem::last_write_time(file, ec);
  if (ec) return false;
  auto now = std::filesystem::file_time_type::clock::now();
  return modified > now || now - modified < min_age;
}

// The first line (without its line end) and what was read past its line feed.
struct FirstLine {
  std::string text;
  std::string after;
};

Result<std::optional<FirstLine>> read_first_line(platform::SharedReadFile& file) {
  FirstLine line;
  bool any = false;
  char buf[kCopyBuffer];
  for (;;) {
    long n = file.read(buf, sizeof buf);
    if (n < 0) return make_error("read failed");
    if (n == 0) break;
    any = true;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    std::size_t lf = chunk.find('\n');
    if (lf != std::string_view::npos) {
      line.text.append(chunk.substr(0, lf));
      line.after.assign(chunk.substr(lf + 1));
      break;
    }
    line.text.append(chunk);
  }
  if (!any) return std::optional<FirstLine>();
  while (!line.text.empty() && (line.text.back() == '\r' || line.text.back() == '\n')) line.text.pop_back();
  return std::optional<FirstLine>(std::move(line));
}

// The header with the provider set, or nothing when the file is to be left alone.
std::optional<std::string> retagged_header(std::string_view line, std::string_view provider) {
  if (json_string::nests_deeper_than(line)) return std::nullopt;  // written back below
  auto value = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto type = value.find("type");
  if (type == value.end() || *type != "session_meta") return std::nullopt;
  auto payload = value.find("payload");
  if (payload == value.end() || !payload->is_object()) return std::nullopt;
  auto current = payload->find("model_provider");
  if (current == payload->end() || !current->is_string() || *current == provider) return std::nullopt;
  *current = provider;
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

Result<void> copy_rest(platform::SharedReadFile& from, const std::string& after, const WriteChunk& write) {
  if (!after.empty() && !write(after)) return make_error("write failed");
  char buf[kCopyBuffer];
  for (;;) {
    long n = from.read(buf, sizeof buf);
    if (n < 0) return make_error("read failed");
    if (n == 0) return {};
    if (!write(std::string_view(buf, static_cast<std::size_t>(n)))) return make_error("write failed");
  }
}

// True when the file was rewritten.
bool retag_rollout(const std::filesystem::path& file, std::string_view provider, const MergeOptions& options) {
  if (recently_changed(file, options.min_rollout_age)) return false;
  auto fail = [&](const std::string& error) {
    log::warnf(kTarget, "[CodexMerge] rollout {}: {}", platform::path_text(file), error);
    return false;
  };
  auto source = platform::SharedReadFile::open(file);
  if (!source) return fail("cannot be opened");
  auto first = read_first_line(*source);
  if (!first) return fail(first.error());
  if (!*first) return false;
  auto header = retagged_header((*first)->text, provider);
  if (!header) return false;
  auto written = write_file_atomic_with(file, [&](const WriteChunk& write) -> Result<void> {
    if (!write(*header + "\n")) return make_error("write failed");
    return copy_rest(*source, (*first)->after, write);
  });
  if (!written) return fail(written.error());
  return true;
}

}  // namespace

std::optional<std::string> codex_merge_provider(std::string_view config_text) {
  for (const auto& raw : split_lines(config_text)) {
    std::string_view line = utf8::trim(raw);
    if (line.empty()) continue;
    if (line.front() == '[') return std::nullopt;
    if (!line.starts_with("model_provider")) continue;
    std::string_view rest = utf8::trim_start(line.substr(14));
    if (!rest.starts_with('=')) continue;
    std::size_t open = rest.find('"');
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t close = rest.find('"', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view provider = rest.substr(open + 1, close - open - 1);
    if (!provider.empty()) return std::string(provider);
  }
  return std::nullopt;
}

void collect_rollout_files(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out) {
  if (depth == 0) return;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) collect_rollout_files(it->path(), depth - 1, out);
    else if (it->path().extension() == ".jsonl") out.push_back(it->path());
  }
}

MergeCounts merge_codex_session_stores(const std::filesystem::path& codex_dir, std::string_view provider,
                                       const MergeOptions& options) {
  MergeCounts counts;
  for (const auto& db : find_state_dbs(codex_dir)) retag_db(db, provider, options, counts);
  std::vector<std::filesystem::path> rollouts;
  collect_rollout_files(codex_dir / "sessions", 4, rollouts);
  collect_rollout_files(codex_dir / "archived_sessions", 1, rollouts);
  for (const auto& file : rollouts)
    if (retag_rollout(file, provider, options)) ++counts.rollouts_rewritten;
  return counts;
}

void merge_codex_sessions(const std::filesystem::path& codex_dir, const MergeOptions& options) {
  auto text = read_file(codex_dir / "config.toml");
  std::optional<std::string> provider;
  if (text && utf8::is_valid(*text)) provider = codex_merge_provider(*text);
  if (!provider) {
    log::warn(kTarget, "[CodexMerge] no top-level model_provider in config.toml; skipping merge");
    return;
  }
  MergeCounts c = merge_codex_session_stores(codex_dir, *provider, options);
  if (c.threads_retagged == 0 && c.rollouts_rewritten == 0 && c.dbs_skipped == 0) return;
  log::infof(kTarget, "[CodexMerge] merged history under {}: {} threads, {} rollouts ({} dbs seen, {} locked-skip)",
             *provider, c.threads_retagged, c.rollouts_rewritten, c.dbs_seen, c.dbs_skipped);
}

}  // namespace vantreel::services::tool_config
