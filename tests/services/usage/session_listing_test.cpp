#include "services/usage/session_listing.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "services/usage/heatmap.hpp"
#include "services/usage/store_fixture.hpp"
#include "support/scripted_http_server.hpp"
#include "utils/platform/process.hpp"
#include "support/temp_home.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::usage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vantreel::testing::FixtureDb;
using vantreel::testing::write_file_at;

class Listing : public ::testing::Test {
 protected:
  StoreRoots roots() const { return {.home = home.path(), .local_app_data = home.path() / ".local/share"}; }
  fs::path opencode_db() const { return home.path() / ".local/share/opencode/opencode.db"; }
  fs::path hermes_db() const { return home.path() / ".local/share/hermes/state.db"; }
  std::vector<std::string> ids(Family f, std::uint64_t offset, std::uint64_t limit) const {
    std::vector<std::string> out;
    for (const auto& s : list_family_sessions(f, offset, limit, roots())) out.push_back(s.id);
    return out;
  }
  vantreel::testing::TempHome home;
};

TEST_F(Listing, JsonlFamiliesArePagedByFileTimeNewestFirst) {
  const fs::path dir = home.path() / ".codex/sessions/2025/06/07";
  for (int i = 0; i < 10; ++i) write_file_at(dir / ("s" + std::to_string(i) + ".jsonl"), "", 1'700'000'000 + i);
  EXPECT_EQ(ids(Family::Codex, 0, 3), (std::vector<std::string>{"codex_native_s9", "codex_native_s8", "codex_native_s7"}));
  EXPECT_EQ(ids(Family::Codex, 8, 5), (std::vector<std::string>{"codex_native_s1", "codex_native_s0"}));
  EXPECT_TRUE(ids(Family::Codex, 10, 5).empty());
  EXPECT_TRUE(ids(Family::Codex, 0, 0).empty());
  EXPECT_TRUE(ids(Family::Codex, UINT64_MAX, UINT64_MAX).empty());
  EXPECT_EQ(ids(Family::Codex, 9, UINT64_MAX), (std::vector<std::string>{"codex_native_s0"}));
  // Too deep for Codex's walk (four levels: sessions and three below it).
  write_file_at(home.path() / ".codex/sessions/a/b/c/d/deep.jsonl", "", 1'800'000'000);
  EXPECT_EQ(ids(Family::Codex, 0, 1), (std::vector<std::string>{"codex_native_s9"}));
  EXPECT_TRUE(ids(Family::Claude, 0, 5).empty());  // no store: empty, no message
}

// The pages after the first are cut from the first page's listing: a session written to while the
// list is paged stays where the first page found it (no page shows it twice or leaves it out),
// and the next first page lists it anew.
TEST_F(Listing, LaterPagesPageTheFirstPagesListing) {
  const fs::path dir = home.path() / ".codex/sessions/2025/06/07";
  for (int i = 0; i < 4; ++i) write_file_at(dir / ("s" + std::to_string(i) + ".jsonl"), "", 1'700'000'000 + i);
  EXPECT_EQ(ids(Family::Codex, 0, 2), (std::vector<std::string>{"codex_native_s3", "codex_native_s2"}));
  write_file_at(dir / "s1.jsonl", "{}\n", 1'800'000'000);  // now the newest
  write_file_at(dir / "s9.jsonl", "", 1'900'000'000);       // a new session in the same folder
  EXPECT_EQ(ids(Family::Codex, 2, 2), (std::vector<std::string>{"codex_native_s1", "codex_native_s0"}));
  EXPECT_EQ(ids(Family::Codex, 0, 5), (std::vector<std::string>{"codex_native_s9", "codex_native_s1", "codex_native_s3",
                                                                 "codex_native_s2", "codex_native_s0"}));
  // A change of the family's folder itself (a new day's folder here) is walked at once.
  write_file_at(home.path() / ".codex/sessions/2026/new.jsonl", "", 2'000'000'000);
  EXPECT_EQ(ids(Family::Codex, 4, 2), (std::vector<std::string>{"codex_native_s2", "codex_native_s0"}));
}

TEST_F(Listing, EqualFileTimesKeepTheWalkOrder) {
  const fs::path dir = home.path() / ".claude/projects/p";
  for (const char* n : {"a", "b", "c", "d"}) write_file_at(dir / (std::string(n) + ".jsonl"), "", 1'700'000'000);
  std::vector<SessionFileEntry> walk;
  collect_session_files(home.path() / ".claude/projects", 2, Family::Claude, walk);
  std::vector<std::string> walk_ids;
  for (const auto& e : walk) walk_ids.push_back("claude_native_" + e.path.stem().string());
  EXPECT_EQ(ids(Family::Claude, 0, 10), walk_ids);
}

TEST_F(Listing, NoHomeFolderListsNothing) {
  write_file_at(home.path() / ".codex/sessions/x.jsonl", "", 1'700'000'000);
  StoreRoots none{.home = std::nullopt, .local_app_data = home.path() / ".local/share"};
  for (auto f : {Family::Claude, Family::Codex, Family::OpenCode, Family::Hermes, Family::Mimo}) {
    EXPECT_TRUE(list_family_sessions(f, 0, 10, none).empty());
  }
}

TEST_F(Listing, OpenCodeRowsNameTitleFolderTimeAndTurns) {
  VANTREEL_SKIP_ON_WINDOWS("the expected paths are written with \"/\" joins");
  {
    FixtureDb db(opencode_db());
    create_opencode_schema(db);
    const std::string long_title(100, 't');
    db.exec("INSERT INTO session VALUES ('s-none', NULL, NULL, 1000, NULL), ('s-empty', '', '/w', 2000, NULL),"
            "('s-long', '" + long_title + "', '/w', 3000, NULL), ('s-five', 'Five', '/w', 4000, NULL),"
            "('s-arch', 'Archived', '/w', 5000, 1), ('s-realtime', 'R', '/w', 4500.5, NULL), (X'07', 'Blob id', '/w', 6000, NULL);");
    for (int i = 0; i < 5; ++i) db.exec("INSERT INTO message VALUES ('m" + std::to_string(i) + "', 's-five')");
    db.exec("INSERT INTO message VALUES ('e1', 's-empty')");
  }
  auto sessions = list_family_sessions(Family::OpenCode, 0, 10, roots());
  ASSERT_EQ(sessions.size(), 5u);  // the archived row and the row whose id is not text are left out
  EXPECT_EQ(sessions[0].id, "opencode_native_s-realtime");
  EXPECT_EQ(sessions[0].saved_at, "0");  // a REAL time is not an integer
  EXPECT_EQ(sessions[1].name, "Five");
  EXPECT_EQ(sessions[1].turn_count, 2u);
  EXPECT_EQ(sessions[1].saved_at, "4000");
  EXPECT_EQ(sessions[2].name, std::string(100, 't'));
  EXPECT_EQ(sessions[3].name, "OpenCode Session");
  EXPECT_EQ(sessions[3].turn_count, 1u);
  EXPECT_EQ(sessions[4].cwd, "");
  EXPECT_EQ(sessions[4].turn_count, 1u);  // no messages
  EXPECT_EQ(sessions[4].file_path, opencode_db().string());
  EXPECT_EQ(sessions[4].session_token, "s-none");
  EXPECT_EQ(sessions[4].tool, "opencode");

  // The offset counts rows of the database, the unreadable one among them.
  EXPECT_EQ(ids(Family::OpenCode, 4, 10), (std::vector<std::string>{"opencode_native_s-empty", "opencode_native_s-none"}));
  EXPECT_TRUE(ids(Family::OpenCode, 0, 0).empty());
  EXPECT_TRUE(ids(Family::OpenCode, UINT64_MAX, 10).empty());
}

TEST_F(Listing, MimoUsesTheOpenCodeShapeWithItsOwnLabel) {
  {
    FixtureDb db(home.path() / ".config/mimocode/mimocode.db");
    create_opencode_schema(db);
    db.exec("INSERT INTO session VALUES ('m1', '', '/m', 10, NULL)");
  }
  auto sessions = list_family_sessions(Family::Mimo, 0, 10, roots());
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].id, "mimo_native_m1");
  EXPECT_EQ(sessions[0].name, "MiMo Session");
  EXPECT_EQ(sessions[0].tool, "mimo");
}

TEST_F(Listing, HermesTitlesFallBackToTheFirstUserMessageThenTheFolder) {
  VANTREEL_SKIP_ON_WINDOWS("the expected paths are written with \"/\" joins");
  {
    FixtureDb db(hermes_db());
    create_hermes_schema(db);
    db.exec(
        "INSERT INTO sessions VALUES ('h-title', '  Titled  ', '/w', 1700000006, 5, 0),"
        "('h-json', '', '/w', 1700000005, 4, 0), ('h-raw', NULL, '/w', 1700000004, 1, 0),"
        "('h-folder', ' ', '/src/proj/', 1700000003, 0, 0), ('h-default', NULL, '', 1700000002.5, -3, 0),"
        "('h-arch', 'Archived', '/w', 1700000009, 2, 1), ('h-null-time', 'T', '/w', NULL, NULL, 0);");
    const std::string parts = json::array({{{"type", "text"}, {"text", "   "}}, {{"type", "text"}, {"text", "Fix the build"}}}).dump();
    db.exec_with_blob("INSERT INTO messages (session_id, role, content, timestamp) VALUES ('h-json', 'user', ?1, 2)",
                      std::string("\0json:", 6) + parts);
    db.exec("INSERT INTO messages (session_id, role, content, timestamp) VALUES ('h-json', 'user', 'later', 3),"
            "('h-json', 'assistant', 'earlier', 1)");
    db.exec_with_blob("INSERT INTO messages (session_id, role, content, timestamp) VALUES ('h-raw', 'user', ?1, 1)",
                      parts);
  }
  auto sessions = list_family_sessions(Family::Hermes, 0, 10, roots());
  ASSERT_EQ(sessions.size(), 6u);
  struct Want {
    std::string id, name, saved_at;
    std::uint32_t turns;
  } want[] = {
      {"hermes_native_h-title", "Titled", "1700000006000", 3},
      {"hermes_native_h-json", "Fix the build", "1700000005000", 2},
      {"hermes_native_h-raw", make_session_title(json::array({{{"type", "text"}, {"text", "   "}}, {{"type", "text"}, {"text", "Fix the build"}}}).dump()), "1700000004000", 1},
      {"hermes_native_h-folder", "proj", "1700000003000", 0},
      {"hermes_native_h-default", "Hermes Session", "1700000002500", 0},
      {"hermes_native_h-null-time", "T", "0", 0},
  };
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(sessions[i].id, want[i].id);
    EXPECT_EQ(sessions[i].name, want[i].name);
    EXPECT_EQ(sessions[i].saved_at, want[i].saved_at);
    EXPECT_EQ(sessions[i].turn_count, want[i].turns);
    EXPECT_EQ(sessions[i].tool, "hermes");
    EXPECT_EQ(sessions[i].file_path, hermes_db().string());
  }
}

TEST(HermesValues, TimesSaturateAndContentTextsAreFound) {
  EXPECT_EQ(seconds_to_millis_saturated(1700000000.5), 1700000000500);
  EXPECT_EQ(seconds_to_millis_saturated(-1.5), -1500);
  EXPECT_EQ(seconds_to_millis_saturated(1e300), INT64_MAX);
  EXPECT_EQ(seconds_to_millis_saturated(-1e300), INT64_MIN);
  EXPECT_EQ(seconds_to_millis_saturated(std::nan("")), 0);

  struct Case {
    json value;
    std::optional<std::string> want;
  } cases[] = {
      {" hi ", "hi"},
      {"  ", std::nullopt},
      {{{"text", " t "}}, "t"},
      {{{"text", " "}, {"content", "inner"}}, "inner"},
      {{{"content", json::array({{{"type", "image"}, {"text", "no"}}, {{"text", "yes"}}})}}, "yes"},
      {json::array({json::array({"nested"})}), "nested"},
      {json::array({{{"type", 5}, {"text", "odd type counts"}}}), "odd type counts"},
      {42, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(extract_text_content(c.value), c.want);
  }
}

TEST_F(Listing, AStoreThatIsNotADatabaseOrHasAnotherShapeListsNothing) {
  vantreel::testing::write_all(opencode_db(), "not a database at all");
  EXPECT_TRUE(list_family_sessions(Family::OpenCode, 0, 10, roots()).empty());
  {
    FixtureDb db(hermes_db());
    db.exec("CREATE TABLE other (x)");
  }
  EXPECT_TRUE(list_family_sessions(Family::Hermes, 0, 10, roots()).empty());
}

TEST_F(Listing, AnExclusiveLockOutlastingTheBusyTimeoutGivesAnEmptyList) {
  FixtureDb owner(hermes_db());
  create_hermes_schema(owner);
  owner.exec("INSERT INTO sessions VALUES ('h1', 'T', '/w', 1, 2, 0)");
  ASSERT_EQ(list_family_sessions(Family::Hermes, 0, 10, roots()).size(), 1u);
  owner.exec("BEGIN EXCLUSIVE; UPDATE sessions SET title = 'U';");
  auto start = std::chrono::steady_clock::now();
  auto sessions = list_family_sessions(Family::Hermes, 0, 10, roots());
  auto waited = std::chrono::steady_clock::now() - start;
  owner.exec("ROLLBACK");
  EXPECT_TRUE(sessions.empty());
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
  EXPECT_LT(waited, std::chrono::seconds(15));
}

TEST(CareerSessionJson, KeysInOrderWithNullsForAbsentOptionals) {
  CareerSession full{"codex_native_x", "Fix \"it\"", "codex", "/w", "x", "17", "/f.jsonl", 2};
  CareerSession bare{"a", "b", "claude", "", std::nullopt, "", std::nullopt, std::nullopt};
  EXPECT_EQ(write_career_sessions({full, bare}),
            R"([{"id":"codex_native_x","name":"Fix \"it\"","tool":"codex","cwd":"/w","session_token":"x",)"
            R"("saved_at":"17","file_path":"/f.jsonl","turn_count":2},)"
            R"({"id":"a","name":"b","tool":"claude","cwd":"","session_token":null,"saved_at":"","file_path":null,)"
            R"("turn_count":null}])");
  EXPECT_EQ(write_career_sessions({}), "[]");
}

// ---- the real tools' stores ----
//
// The Codex CLI and OpenCode run once each against a scripted loopback model with the temporary
// home; their own session files are then listed and counted.

#ifdef VANTREEL_PEERS_BIN
using vantreel::testing::ScriptedHttpServer;
using vantreel::testing::ScriptedReply;

constexpr const char* kPrompt = "Summarise the project";

std::optional<fs::path> peer(const char* name) {
  fs::path p = fs::path(VANTREEL_PEERS_BIN) / name;
  if (!fs::exists(p)) return std::nullopt;
  return p;
}

platform::SpawnOptions peer_run(const fs::path& program, std::vector<std::string> args, const fs::path& cwd) {
  platform::SpawnOptions o;
  o.program = program.string();
  o.args = std::move(args);
  o.cwd = cwd;
  o.env = {{"PEER_KEY", "sk-test"}, {"OPENCODE_DISABLE_AUTOUPDATE", "1"}, {"OPENCODE_DISABLE_MODELS_FETCH", "1"},
           {"OPENCODE_DISABLE_LSP_DOWNLOAD", "1"}, {"XDG_STATE_HOME", (cwd.parent_path() / ".local/state").string()},
           {"PWD", cwd.string()}};  // OpenCode takes its working folder from PWD
  return o;
}

// A Responses stream of one assistant message.
ScriptedReply responses_answer() {
  using vantreel::testing::sse_event;
  const std::string msg = R"({"id":"msg_1","type":"message","role":"assistant","status":"completed","content":[{"type":"output_text","text":"Done.","annotations":[]}]})";
  return ScriptedReply::sse({
      sse_event("response.created", R"({"type":"response.created","response":{"id":"resp_1","object":"response","status":"in_progress","output":[]}})"),
      sse_event("response.output_item.added", R"({"type":"response.output_item.added","output_index":0,"item":{"id":"msg_1","type":"message","role":"assistant","status":"in_progress","content":[]}})"),
      sse_event("response.output_text.delta", R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":0,"content_index":0,"delta":"Done."})"),
      sse_event("response.output_item.done", R"({"type":"response.output_item.done","output_index":0,"item":)" + msg + "}"),
      sse_event("response.completed", R"({"type":"response.completed","response":{"id":"resp_1","object":"response","status":"completed","output":[],"usage":{"input_tokens":10,"output_tokens":2,"total_tokens":12,"input_tokens_details":{"cached_tokens":0},"output_tokens_details":{"reasoning_tokens":0}}}})"),
  });
}

// A Chat Completions stream of one text.
ScriptedReply chat_answer(const std::string& text) {
  using vantreel::testing::sse_data;
  json first = {{"id", "c1"}, {"object", "chat.completion.chunk"}, {"created", 1}, {"model", "test-model"},
                {"choices", json::array({{{"index", 0}, {"delta", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", nullptr}}})}};
  json last = {{"id", "c1"}, {"object", "chat.completion.chunk"}, {"created", 1}, {"model", "test-model"},
               {"choices", json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})},
               {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 2}, {"total_tokens", 12}}}};
  return ScriptedReply::sse({sse_data(first.dump()), sse_data(last.dump()), sse_data("[DONE]")});
}

bool is_title_request(const vantreel::testing::RecordedRequest& r) {
  return r.body.find("title generator") != std::string::npos;
}

struct FileStamp {
  std::string bytes;
  fs::file_time_type mtime;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp(const fs::path& p) { return {vantreel::testing::read_all(p), fs::last_write_time(p)}; }

class RealPeers : public Listing {
 protected:
  fs::path work() const { return home.path() / "work"; }
  void SetUp() override { fs::create_directories(work()); }
};

TEST_F(RealPeers, CodexRolloutIsListedAndCounted) {
  VANTREEL_POSIX_ONLY("the node peers");
  auto codex = peer("codex");
  if (!codex) GTEST_SKIP() << "the Codex CLI is not installed (run scripts/setup)";
  ScriptedHttpServer upstream;
  upstream.on("POST", "/v1/responses", [](const auto&) { return responses_answer(); });
  vantreel::testing::write_all(home.path() / ".codex/config.toml",
                               "model = \"test-model\"\nmodel_provider = \"loop\"\n\n[model_providers.loop]\n"
                               "name = \"loop\"\nbase_url = \"" + upstream.url("/v1") +
                               "\"\nenv_key = \"PEER_KEY\"\nwire_api = \"responses\"\n");
  auto ran = platform::run_process(peer_run(*codex, {"exec", "--skip-git-repo-check", kPrompt}, work()),
                                   {.timeout = std::chrono::seconds(120)});
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(ran->status.success()) << ran->stdout_data << ran->stderr_data;

  auto sessions = list_family_sessions(Family::Codex, 0, 30, roots());
  ASSERT_EQ(sessions.size(), 1u);
  const auto& s = sessions[0];
  EXPECT_EQ(s.name, kPrompt);  // the injected environment context before it is no title
  EXPECT_EQ(s.cwd, work().string());
  EXPECT_EQ(s.turn_count, 2u);  // two user messages (context and prompt) and the answer
  EXPECT_EQ(s.id, "codex_native_" + *s.session_token);
  ASSERT_TRUE(s.file_path);
  EXPECT_TRUE(fs::path(*s.file_path).filename().string().starts_with("rollout-"));

  auto points = compute_heatmap(roots(), home.data_dir(), std::chrono::system_clock::now());
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].count, count_nonblank_lines(*s.file_path));
  EXPECT_GE(points[0].count, 3u);
}

TEST_F(RealPeers, OpenCodeDatabaseIsListedCountedAndNeverChanged) {
  VANTREEL_POSIX_ONLY("the node peers");
  auto opencode = peer("opencode");
  if (!opencode) GTEST_SKIP() << "OpenCode is not installed (run scripts/setup)";
  ScriptedHttpServer upstream;
  std::atomic<bool> stall_answers{false};
  upstream.on("POST", "/v1/chat/completions", [&](const auto& r) {
    if (is_title_request(r)) return chat_answer(kPrompt);
    return stall_answers ? ScriptedReply::stalled() : chat_answer("Done.");
  });
  json config = {{"$schema", "https://opencode.ai/config.json"}, {"autoupdate", false}, {"share", "disabled"},
                 {"model", "loop/test-model"},
                 {"provider", {{"loop", {{"npm", "@ai-sdk/openai-compatible"}, {"name", "Loop"},
                                         {"options", {{"baseURL", upstream.url("/v1")}, {"apiKey", "sk-test"}}},
                                         {"models", {{"test-model", {{"name", "Test model"}}}}}}}}}};
  vantreel::testing::write_all(home.path() / ".config/opencode/opencode.json", config.dump(2));
  auto ran = platform::run_process(peer_run(*opencode, {"run", kPrompt}, work()), {.timeout = std::chrono::seconds(120)});
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(ran->status.success()) << ran->stdout_data << ran->stderr_data;

  const fs::path db = opencode_db();
  ASSERT_TRUE(fs::exists(db));
  const FileStamp before = stamp(db);
  auto sessions = list_family_sessions(Family::OpenCode, 0, 30, roots());
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].name, kPrompt);
  EXPECT_EQ(sessions[0].cwd, work().string());
  EXPECT_EQ(sessions[0].turn_count, 1u);  // the prompt and the answer
  EXPECT_EQ(sessions[0].file_path, db.string());
  auto points = compute_heatmap(roots(), home.data_dir(), std::chrono::system_clock::now());
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].count, 2u);
  EXPECT_EQ(std::to_string(points[0].ts * 1000).substr(0, 10), sessions[0].saved_at.substr(0, 10));
  EXPECT_EQ(stamp(db), before);

  // A second run keeps the database open (write-ahead log) while its answer never comes.
  stall_answers = true;
  auto child = platform::Child::spawn(peer_run(*opencode, {"run", "Second question"}, work()));
  ASSERT_TRUE(child) << child.error();
  auto stalled = [&] {
    std::size_t n = 0;
    for (const auto& r : upstream.requests()) n += !is_title_request(r);
    return n >= 2;
  };
  for (int i = 0; i < 600 && !stalled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(stalled());
  ASSERT_TRUE(fs::exists(db.string() + "-wal"));
  const FileStamp held = stamp(db);
  auto while_open = list_family_sessions(Family::OpenCode, 0, 30, roots());
  EXPECT_EQ(while_open.size(), 2u);
  EXPECT_EQ(compute_heatmap(roots(), home.data_dir(), std::chrono::system_clock::now()).size(), 2u);
  EXPECT_EQ(stamp(db), held);
  child->kill_tree(std::chrono::milliseconds(500));
  upstream.release_hangs();
}
#endif

}  // namespace
}  // namespace vantreel::services::usage
