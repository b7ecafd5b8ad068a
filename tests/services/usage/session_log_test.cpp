#include "services/usage/session_log.hpp"
#include "services/usage/heatmap.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/usage/store_fixture.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::usage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vantreel::testing::write_all;

TEST(SessionTitle, ShortensToFortyCharactersAndJoinsLines) {
  const std::string forty(40, 'a');
  const std::string emoji = "\xF0\x9F\x98\x80";  // one character outside the BMP, four bytes
  std::string forty_emoji;
  for (int i = 0; i < 40; ++i) forty_emoji += emoji;
  struct Case {
    std::string in, want;
  } cases[] = {
      {forty, forty},
      {forty + "b", forty + "..."},
      {forty_emoji, forty_emoji},
      {forty_emoji + "x", forty_emoji + "..."},
      {"fix\nthe build", "fix the build"},
      {" \r\n ", " \r  "},  // neither trimmed nor stripped of carriage returns
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(make_session_title(c.in), c.want);
  }
}

TEST(InjectedContext, OnlyALeadingMarkerCounts) {
  for (const char* t : {"<environment_context>x", " \n <system-reminder>\n", "# AGENTS.md rules", "<ide_selection>",
                        "<ide_opened_file>", "<ide_closed_file>", "<command-message>", "<command-name>"}) {
    EXPECT_TRUE(is_injected_context_text(t)) << t;
  }
  for (const char* t : {"see <environment_context>", "# agents.md", "<environment_context", "", "#AGENTS.md"}) {
    EXPECT_FALSE(is_injected_context_text(t)) << t;
  }
}

TEST(ProjectFolderCwd, SplitsAtDoubleHyphens) {
  EXPECT_EQ(cwd_from_project_folder("C--work--app"), "C:\\work\\app");
  EXPECT_EQ(cwd_from_project_folder("C--Users-me-app"), "C:\\Users-me-app");
  EXPECT_EQ(cwd_from_project_folder("-home-me-app"), "");
  EXPECT_EQ(cwd_from_project_folder("projects"), "");
}

class SessionLog : public ::testing::Test {
 protected:
  std::optional<CareerSession> parse(Family family, const std::string& rel, const std::vector<std::string>& lines,
                                     bool final_newline = true) {
    std::string body;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      body += lines[i];
      if (i + 1 < lines.size() || final_newline) body += '\n';
    }
    fs::path p = home.path() / rel;
    write_all(p, body);
    vantreel::testing::set_mtime(p, 1'700'000'000, 250'000'000);
    return parse_native_session_file(family, {p, {}, family});
  }
  static std::string codex_user(const json& content) {
    return json{{"type", "response_item"}, {"payload", {{"type", "message"}, {"role", "user"}, {"content", content}}}}
        .dump();
  }
  static std::string codex_assistant() {
    return json{{"type", "response_item"}, {"payload", {{"type", "message"}, {"role", "assistant"}, {"content", json::array()}}}}
        .dump();
  }
  static json text_item(const std::string& t, const char* type = "input_text") { return {{"type", type}, {"text", t}}; }
  static std::string claude(const json& message, const json& extra = json::object()) {
    json line = extra;
    line["message"] = message;
    return line.dump();
  }
  vantreel::testing::TempHome home;
};

TEST_F(SessionLog, CodexFileGivesIdFolderTitleAndTurns) {
  auto s = parse(Family::Codex, "rollout-x.jsonl",
                 {json{{"type", "session_meta"}, {"payload", {{"id", "first"}, {"cwd", "/a"}}}}.dump(),
                  json{{"type", "session_meta"}, {"payload", {{"id", "abc-123"}, {"cwd", "/work/app"}}}}.dump(),
                  codex_user(json::array({text_item("<environment_context>\n<cwd>/w</cwd>"), text_item("Fix the\nbuild")})),
                  codex_assistant(), codex_user(json::array({text_item("second question")})), "{not json", "",
                  json{{"type", "user_message"}, {"payload", {{"role", "user"}, {"content", "plain"}}}}.dump(),
                  codex_assistant()});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id, "codex_native_abc-123");
  EXPECT_EQ(s->session_token, "abc-123");
  EXPECT_EQ(s->tool, "codex");
  EXPECT_EQ(s->cwd, "/work/app");  // the later session_meta wins
  EXPECT_EQ(s->name, "Fix the build");
  EXPECT_EQ(s->turn_count, 3u);  // 3 user + 2 assistant messages, halved and rounded up
  EXPECT_EQ(s->saved_at, "1700000000250");
  EXPECT_EQ(s->file_path, (home.path() / "rollout-x.jsonl").string());
}

TEST_F(SessionLog, InjectedOrEmptyUserTextsNeverBecomeTitles) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string want;
  } cases[] = {
      {"AGENTS.md first, then a real request",
       {codex_user(json::array({text_item("# AGENTS.md\nrules")})), codex_user(json::array({text_item("real")}))},
       "real"},
      {"empty text leaves the title unset",
       {codex_user(json::array({text_item("")})), codex_user(json::array({text_item("later")}))},
       "later"},
      {"plain string content is not a Codex title", {codex_user("plain")}, "Codex Session"},
      {"other item types are passed over",
       {codex_user(json::array({{{"type", "input_image"}, {"text", "img"}}, text_item("t", "text")}))},
       "t"},
      {"blanks are a title", {codex_user(json::array({text_item("   ")}))}, "   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = parse(Family::Codex, "c.jsonl", c.lines);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, c.want);
  }
}

TEST_F(SessionLog, ClaudeFileKeepsTheFirstFolderAndReadsStringContent) {
  std::vector<std::string> lines{
      claude({{"role", "user"}, {"content", "<command-name>/clear</command-name>"}}, {{"sessionId", "s-1"}}),
      claude({{"role", "assistant"}, {"content", "ok"}}, {{"cwd", "/first"}}),
      json{{"payload", {{"type", "message"}, {"role", "user"}, {"content", "from payload"}}}, {"cwd", "/second"}}.dump(),
      claude({{"role", "user"}, {"content", json::array({text_item("not this one", "text")})}}, {{"sessionId", "s-2"}}),
      claude({{"role", "system"}, {"content", "x"}}),
  };
  auto s = parse(Family::Claude, ".claude/projects/C--work--app/f.jsonl", lines);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id, "claude_native_s-2");
  EXPECT_EQ(s->cwd, "/first");
  EXPECT_EQ(s->name, "from payload");
  EXPECT_EQ(s->turn_count, 2u);  // four user and assistant messages
}

TEST_F(SessionLog, ClaudeFolderNameStandsInForAMissingCwd) {
  auto derived = parse(Family::Claude, ".claude/projects/C--work--app/f.jsonl", {"{}"});
  ASSERT_TRUE(derived);
  EXPECT_EQ(derived->cwd, "C:\\work\\app");
  auto top = parse(Family::Claude, ".claude/projects/g.jsonl", {"{}"});
  ASSERT_TRUE(top);
  EXPECT_EQ(top->cwd, "");
}

TEST_F(SessionLog, EmptyOrUselessFilesStillGiveASession) {
  auto empty = parse(Family::Codex, "rollout-2025.jsonl", {}, false);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->name, "Codex Session");
  EXPECT_EQ(empty->id, "codex_native_rollout-2025");
  EXPECT_EQ(empty->turn_count, 0u);
  auto claude_empty = parse(Family::Claude, "x/y.jsonl", {"[]", "42"});
  ASSERT_TRUE(claude_empty);
  EXPECT_EQ(claude_empty->name, "Claude Code Session");
  EXPECT_FALSE(parse_native_session_file(Family::Codex, {home.path() / "gone.jsonl", {}, Family::Codex}));
}

TEST_F(SessionLog, ReadingStopsAtALineThatIsNotUtf8) {
  std::vector<std::string> lines;
  for (int i = 0; i < 9; ++i) lines.push_back(i % 2 ? codex_assistant() : codex_user(json::array({text_item("q")})));
  lines.push_back(std::string("{\"x\":\"\xff\"}"));
  for (int i = 0; i < 4; ++i) lines.push_back(codex_assistant());
  auto s = parse(Family::Codex, "u.jsonl", lines);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->turn_count, 5u);  // nine messages before the bad line
}

TEST_F(SessionLog, LastLineWithoutLineFeedAndCarriageReturnsCount) {
  auto s = parse(Family::Codex, "crlf.jsonl", {codex_assistant() + "\r", codex_user(json::array({text_item("x")}))},
                 /*final_newline=*/false);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->turn_count, 1u);
  EXPECT_EQ(s->name, "x");
}

TEST_F(SessionLog, AnOversizedLineIsSkippedAndReadingGoesOn) {
  // A user message whose line passes the limit: skipped whole, the lines after it still count.
  std::string huge = codex_user(json::array({text_item(std::string(kMaxSessionLineBytes, 'a'))}));
  auto s = parse(Family::Codex, "big.jsonl", {huge, codex_user(json::array({text_item("after")})), codex_assistant()});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "after");
  EXPECT_EQ(s->turn_count, 1u);
  // The same read counts the lines as the heatmap's own count does, the skipped one among them.
  const fs::path p = home.path() / "big.jsonl";
  EXPECT_EQ(read_native_session_file(Family::Codex, {p, {}, Family::Codex}, 0).nonblank_lines, count_nonblank_lines(p, 0));
}

// A file read in pieces side by side gives what one pass gives, wherever the cuts fall: inside a
// line, at a line start, inside a carriage return and line feed, at a line the reading stops at.
// The same read counts the file's non-blank lines as the heatmap's own count does, past a line
// that stops the session's reading too.
TEST_F(SessionLog, PiecesGiveTheSameSessionAsOnePassWhereverTheyAreCut) {
  const std::string bad_utf8("{\"x\":\"\xff\"}");
  struct Case {
    const char* what;
    Family family;
    std::vector<std::string> lines;
  } cases[] = {
      {"Codex: last id and folder, first title, messages",
       Family::Codex,
       {json{{"type", "session_meta"}, {"payload", {{"id", "first"}, {"cwd", "/a"}}}}.dump(),
        codex_user(json::array({text_item("<environment_context>x")})), codex_assistant(), "{not json", "",
        codex_user(json::array({text_item("the title")})), codex_assistant() + "\r",
        json{{"type", "session_meta"}, {"payload", {{"id", "last"}, {"cwd", "/b"}}}}.dump(),
        codex_user(json::array({text_item("not the title")}))}},
      {"Claude: first folder, last id, a title from a later line",
       Family::Claude,
       {claude({{"role", "user"}, {"content", "<command-name>/clear</command-name>"}}, {{"sessionId", "s-1"}}),
        claude({{"role", "assistant"}, {"content", "ok"}}), claude({{"role", "assistant"}, {"content", "ok"}}, {{"cwd", "/first"}}),
        claude({{"role", "user"}, {"content", "the title"}}, {{"cwd", "/second"}, {"sessionId", "s-2"}}),
        claude({{"role", "assistant"}, {"content", "ok"}}), "[]", claude({{"role", "user"}, {"content", "x"}}, {{"sessionId", ""}})}},
      {"a line that is not UTF-8 ends the file",
       Family::Codex,
       {codex_assistant(), codex_user(json::array({text_item("q")})), codex_assistant(), bad_utf8, codex_assistant(),
        json{{"type", "session_meta"}, {"payload", {{"id", "after"}, {"cwd", "/after"}}}}.dump(), codex_assistant()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto whole = parse(c.family, ".claude/projects/C--p/f.jsonl", c.lines, /*final_newline=*/false);
    ASSERT_TRUE(whole);
    const fs::path p = home.path() / ".claude/projects/C--p/f.jsonl";
    const auto size = fs::file_size(p);
    for (std::uint64_t piece = 1; piece <= size; ++piece) {
      SCOPED_TRACE(piece);
      auto pieces = read_native_session_file(c.family, {p, {}, c.family}, piece);
      ASSERT_TRUE(pieces.session);
      ASSERT_EQ(*pieces.session, *whole);
      ASSERT_EQ(pieces.nonblank_lines, count_nonblank_lines(p, 0));
    }
  }
}

}  // namespace
}  // namespace vantreel::services::usage
