#include "services/tool_config/codex_session_merge.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>

#include "support/file_bytes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/file_io.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::tool_config {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::write_all;

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, Closer>;

Db open(const fs::path& path) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(platform::path_text(path).c_str(), &raw), SQLITE_OK) << path;
  return Db(raw);
}

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << "\n" << sql;
  sqlite3_free(error);
}

// A state database shaped like Codex's own (the columns the merge meets, model_provider nullable
// so that NULL rows can be planted).
void make_state_db(const fs::path& path, const std::vector<const char*>& providers, const char* journal = "wal") {
  fs::create_directories(path.parent_path());
  Db db = open(path);
  exec(db.get(), std::string("PRAGMA journal_mode=") + journal);
  exec(db.get(),
       "CREATE TABLE threads (id TEXT PRIMARY KEY, rollout_path TEXT NOT NULL, created_at INTEGER NOT NULL, "
       "updated_at INTEGER NOT NULL, source TEXT NOT NULL, model_provider TEXT, cwd TEXT NOT NULL, title TEXT NOT NULL, "
       "tokens_used INTEGER NOT NULL DEFAULT 0, archived INTEGER NOT NULL DEFAULT 0, model TEXT)");
  exec(db.get(), "CREATE TABLE _sqlx_migrations (version BIGINT PRIMARY KEY, description TEXT NOT NULL)");
  int n = 0;
  for (const char* p : providers) {
    std::string value = p ? std::string("'") + p + "'" : "NULL";
    exec(db.get(), "INSERT INTO threads (id, rollout_path, created_at, updated_at, source, model_provider, cwd, title) "
                   "VALUES ('t" + std::to_string(n++) + "', '/r.jsonl', 1, 1, 'cli', " + value + ", '/w', 'title')");
  }
}

std::vector<std::string> providers_in(const fs::path& path) {
  Db db = open(path);
  std::vector<std::string> out;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db.get(), "SELECT coalesce(model_provider, '<null>') FROM threads ORDER BY id", -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  return out;
}

std::vector<fs::path> backups_of(const fs::path& db) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(db.parent_path()))
    if (e.path().filename().string().starts_with(db.filename().string() + ".vt-merge-bak-")) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string header(const char* provider) {
  return std::string(R"({"payload":{"id":"s1","model_provider":)") + provider + R"(},"timestamp":"t","type":"session_meta"})";
}

void write_rollout(const fs::path& path, const std::string& bytes, std::chrono::seconds age) {
  write_all(path, bytes);
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

constexpr auto kOld = std::chrono::minutes(5);

TEST(CodexSessionMerge, ProviderIsTheFirstQuotedTopLevelValue) {
  struct Case {
    const char* config;
    std::optional<std::string> provider;
  } cases[] = {
      {"model_provider = \"OpenAI\"", "OpenAI"},
      {"model_provider = \"\"\nx = 1\n  model_provider=\"p2\"", "p2"},
      {"[t]\nmodel_provider = \"p\"", std::nullopt},
      {"model_provider = 'single'", std::nullopt},
      {"model_providerx = \"p\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    EXPECT_EQ(codex_merge_provider(c.config), c.provider);
  }
}

TEST(CodexSessionMerge, RetagsDatabasesAndRolloutsAfterAVerifiedBackup) {
  VANTREEL_POSIX_ONLY("the node peers");
  testing::TempHome home;
  const fs::path codex = home.path() / ".codex";
  write_all(codex / "config.toml", "model_provider = \"OpenAI\"\n");
  make_state_db(codex / "state_5.sqlite", {"openai", nullptr, "OpenAI", "ollama"});
  make_state_db(codex / "sqlite" / "state_6.sqlite", {"other"});
  for (const char* ignored : {"logs_2.sqlite", "STATE_7.sqlite", "state_8.sqlite.vt-merge-bak-20200101-000000"})
    make_state_db(codex / ignored, {"untouched"});

  const std::string rest = "{\"type\":\"event\",\"payload\":{\"text\":\"a\\r\\n\"}}\r\n{\"type\":\"x\"}\n";
  const fs::path rewritten = codex / "sessions" / "2026" / "12" / "26" / "rollout-a.jsonl";
  write_rollout(rewritten, R"({"type": "session_meta", "timestamp": "t", "payload": {"model_provider": "openai", "id": "s1"}})"
                               "\r\n" + rest, kOld);
  const fs::path archived = codex / "archived_sessions" / "rollout-b.jsonl";
  write_rollout(archived, header("\"ollama\""), kOld);
  struct Left {
    fs::path path;
    std::string bytes;
    std::chrono::seconds age;
  } left[] = {
      {codex / "sessions" / "recent.jsonl", header("\"openai\"") + "\n", std::chrono::seconds(30)},
      {codex / "sessions" / "null.jsonl", header("null") + "\n", kOld},
      {codex / "sessions" / "same.jsonl", header("\"OpenAI\"") + "\n", kOld},
      {codex / "sessions" / "notjson.jsonl", "not json\n" + header("\"x\""), kOld},
      {codex / "sessions" / "a" / "b" / "c" / "d" / "too-deep.jsonl", header("\"openai\""), kOld},
      {codex / "archived_sessions" / "sub" / "nested.jsonl", header("\"openai\""), kOld},
      {codex / "sessions" / "upper.JSONL", header("\"openai\""), kOld},
  };
  for (const auto& l : left) write_rollout(l.path, l.bytes, l.age);

  testing::LogCapture log;
  merge_codex_sessions(codex);

  EXPECT_EQ(providers_in(codex / "state_5.sqlite"), (std::vector<std::string>{"OpenAI", "OpenAI", "OpenAI", "OpenAI"}));
  EXPECT_EQ(providers_in(codex / "sqlite" / "state_6.sqlite"), std::vector<std::string>{"OpenAI"});
  for (const char* ignored : {"logs_2.sqlite", "STATE_7.sqlite", "state_8.sqlite.vt-merge-bak-20200101-000000"})
    EXPECT_EQ(providers_in(codex / ignored), std::vector<std::string>{"untouched"}) << ignored;
  // The copy taken first still holds the rows as they were.
  auto backups = backups_of(codex / "state_5.sqlite");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(providers_in(backups[0]), (std::vector<std::string>{"openai", "<null>", "OpenAI", "ollama"}));

  EXPECT_EQ(read_all(rewritten), header("\"OpenAI\"") + "\n" + rest);
  EXPECT_EQ(read_all(archived), header("\"OpenAI\"") + "\n");
  for (const auto& l : left) EXPECT_EQ(read_all(l.path), l.bytes) << l.path;
  EXPECT_TRUE(log.contains("[CodexMerge] merged history under OpenAI: 4 threads, 2 rollouts (2 dbs seen, 0 locked-skip)"));

  // Nothing left to do: no write, no backup, no line.
  testing::LogCapture quiet;
  merge_codex_sessions(codex);
  EXPECT_EQ(backups_of(codex / "state_5.sqlite").size(), 1u);
  EXPECT_TRUE(quiet.messages().empty());
}

TEST(CodexSessionMerge, KeepsTheFiveNewestBackups) {
  testing::TempHome home;
  const fs::path codex = home.path() / ".codex";
  const fs::path db = codex / "state_5.sqlite";
  make_state_db(db, {"old"});
  for (int i = 1; i <= 7; ++i) write_all(codex / ("state_5.sqlite.vt-merge-bak-2020010" + std::to_string(i) + "-000000"), "");
  EXPECT_EQ(merge_codex_session_stores(codex, "new").threads_retagged, 1u);
  auto backups = backups_of(db);
  ASSERT_EQ(backups.size(), 5u);
  EXPECT_EQ(backups[0].filename(), "state_5.sqlite.vt-merge-bak-20200104-000000");
  EXPECT_FALSE(backups[4].filename().string().starts_with("state_5.sqlite.vt-merge-bak-2020"));
}

TEST(CodexSessionMerge, LeavesDatabasesItMayNotChange) {
  {
    SCOPED_TRACE("no model_provider column");
    testing::TempHome home;
    const fs::path codex = home.path() / ".codex";
    fs::create_directories(codex);
    Db db = open(codex / "state_5.sqlite");
    exec(db.get(), "CREATE TABLE threads (id TEXT)");
    db.reset();
    testing::LogCapture log;
    EXPECT_EQ(merge_codex_session_stores(codex, "p"), (MergeCounts{1, 0, 0, 0}));
    EXPECT_TRUE(backups_of(codex / "state_5.sqlite").empty());
    EXPECT_TRUE(log.messages().empty());
  }
  // A running Codex holds the database: after the busy time-out it is skipped, named in a Warn
  // line, and its rows keep their provider.
  struct Lock {
    const char* journal;
    const char* hold;
  } locks[] = {
      {"wal", "BEGIN IMMEDIATE; UPDATE threads SET title = 'busy'"},
      {"delete", "BEGIN EXCLUSIVE; UPDATE threads SET title = 'busy'"},
  };
  for (const auto& lock : locks) {
    SCOPED_TRACE(lock.journal);
    testing::TempHome home;
    const fs::path codex = home.path() / ".codex";
    make_state_db(codex / "state_5.sqlite", {"old", "old"}, lock.journal);
    Db holder = open(codex / "state_5.sqlite");
    exec(holder.get(), lock.hold);
    testing::LogCapture log;
    MergeOptions quick;
    quick.busy_timeout = std::chrono::milliseconds(50);
    EXPECT_EQ(merge_codex_session_stores(codex, "new", quick), (MergeCounts{1, 0, 0, 1}));
    exec(holder.get(), "ROLLBACK");
    holder.reset();
    EXPECT_EQ(providers_in(codex / "state_5.sqlite"), (std::vector<std::string>{"old", "old"}));
    auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("locked by another process"), std::string::npos) << messages[0];
  }
}

TEST(CodexSessionMerge, NoProviderMeansNoChange) {
  testing::TempHome home;
  const fs::path codex = home.path() / ".codex";
  write_all(codex / "config.toml", "[profiles.p]\nmodel_provider = \"p\"\n");
  make_state_db(codex / "state_5.sqlite", {"old"});
  testing::LogCapture log;
  merge_codex_sessions(codex);
  EXPECT_TRUE(log.contains("[CodexMerge] no top-level model_provider in config.toml; skipping merge"));
  EXPECT_EQ(providers_in(codex / "state_5.sqlite"), std::vector<std::string>{"old"});
}

}  // namespace
}  // namespace vantreel::services::tool_config
