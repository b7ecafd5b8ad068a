#include "services/codex_proxy/server/trace.hpp"

#include "support/temp_home.hpp"
#include "utils/fs.hpp"
#include "support/posix_only.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace vantreel::services::codex_proxy::server {
namespace {

namespace fs = std::filesystem;

TEST(TraceFlag, OnlyTheFourWordsSwitchItOn) {
  for (const char* on : {"1", "on", "yes", "true", "  TRUE \t", "Yes"}) EXPECT_TRUE(parse_trace_flag(on)) << on;
  for (const char* off : {"0", "off", "y", "", "truee", "\xff"}) EXPECT_FALSE(parse_trace_flag(off)) << off;
  EXPECT_FALSE(parse_trace_flag(std::nullopt));
}

TEST(Redaction, SecretKeysTokensRelayKeyAndUrlQueries) {
  const std::string pat = "ghp_" + std::string(36, 'A');
  Json in = Json::parse(R"({
    "api_key": "x", "apiKeyName": 3, "max_tokens": 100, "tokens": 5, "github_token": {"a": 1},
    "headers": {"Authorization": "Bearer z", "Content-Type": "application/json", "X-Api-Key": "k"},
    "note": "my token is )" + pat + R"( ok", "short": "sk-abc", "list": ["the key my-relay-key here"],
    "url": "https://h/v1/chat?key=abc&x=1&flag#frag"})");
  Json out = redact_secrets(in, "my-relay-key");
  EXPECT_EQ(out["api_key"], "[REDACTED]");
  EXPECT_EQ(out["apiKeyName"], "[REDACTED]");
  EXPECT_EQ(out["max_tokens"], 100);
  EXPECT_EQ(out["tokens"], 5);
  EXPECT_EQ(out["github_token"], "[REDACTED]");
  EXPECT_EQ(out["headers"]["Authorization"], "[REDACTED]");
  EXPECT_EQ(out["headers"]["X-Api-Key"], "[REDACTED]");
  EXPECT_EQ(out["headers"]["Content-Type"], "application/json");
  EXPECT_EQ(out["note"], "my token is [REDACTED] ok");
  EXPECT_EQ(out["short"], "sk-abc");
  EXPECT_EQ(out["list"][0], "the key [REDACTED] here");
  EXPECT_EQ(out["url"], "https://h/v1/chat?key=[REDACTED]&x=[REDACTED]&flag#frag");
  EXPECT_EQ(in["api_key"], "x");  // the input stays as it was

  EXPECT_EQ(looks_like_secret_token("midwordsk-" + std::string(13, 'b')), "midword[REDACTED]");
  EXPECT_EQ(looks_like_secret_token("sk-" + std::string(12, 'b')), std::nullopt);
  EXPECT_EQ(looks_like_secret_token("nothing here"), std::nullopt);
}

TEST(TraceFolder, OwnerOnlyFoldersAndMaskedRecords) {
  VANTREEL_POSIX_ONLY("mode bits");
  vantreel::testing::TempHome home;
  auto a = start_trace("responses", "my-relay-key", true);
  auto b = start_trace("responses", "my-relay-key", true);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->folder, b->folder);
  EXPECT_EQ(a->folder.parent_path(), home.data_dir() / "codex-trace");
  EXPECT_TRUE(std::regex_match(a->folder.filename().string(), std::regex(R"(\d+-\d{4,}-responses)")));
  EXPECT_FALSE(start_trace("responses", "", false).has_value());

  trace_write_json(a, "1-codex-request", Json{{"body", Json{{"note", "uses my-relay-key"}}}});
  trace_write_text(a, "3-upstream-error.txt", R"({"error":{"message":"bad key my-relay-key","api_key":"q"}})");
  trace_write_text(b, "3-upstream-error.txt", "<html>key my-relay-key</html>");
  trace_write_summary(a, std::nullopt, "http://h/v1/chat/completions?k=v", std::nullopt, "connect_error", true);

  auto request = read_file(a->folder / "1-codex-request.json");
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->find("my-relay-key"), std::string::npos);
  EXPECT_EQ(*read_file(a->folder / "3-upstream-error.txt"),
            "{\n  \"error\": {\n    \"api_key\": \"[REDACTED]\",\n    \"message\": \"bad key [REDACTED]\"\n  }\n}");
  EXPECT_EQ(*read_file(b->folder / "3-upstream-error.txt"), "<html>key [REDACTED]</html>");
  auto summary = Json::parse(*read_file(a->folder / "summary.json"));
  EXPECT_EQ(summary, Json::parse(R"({"outcome":"connect_error","real_model":null,"status":null,"stream":true,
                                     "upstream_url":"http://h/v1/chat/completions?k=[REDACTED]"})"));

  for (const auto& dir : {home.data_dir() / "codex-trace", a->folder})
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << dir;
  for (const auto& entry : fs::directory_iterator(a->folder))
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << entry.path();
}

}  // namespace
}  // namespace vantreel::services::codex_proxy::server
