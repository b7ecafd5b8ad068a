#include "services/codex_proxy/server/relay_config.hpp"

#include "services/codex_proxy/session_store.hpp"
#include "support/posix_env.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/fs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantreel::services::codex_proxy::server {
namespace {

TEST(NormalizeBaseUrl, AddsV1UnlessTheLastSegmentIsAVersion) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://api.example.com", "https://api.example.com/v1"},
      {"https://api.example.com/", "https://api.example.com/v1"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1"},
      {"https://h/api/v3///", "https://h/api/v3"},
      {"https://h/api/v", "https://h/api/v"},
      {"https://h/v1beta", "https://h/v1beta/v1"},
      {"/", "/v1"},
      {"", "/v1"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_base_url(c.in), c.out) << c.in;
  EXPECT_EQ(upstream_chat_url("https://h/v1/"), "https://h/v1/chat/completions");
}

class CodexRelayFile : public ::testing::Test {
 protected:
  void write(const std::string& text) { ASSERT_TRUE(write_file_atomic(home.data_dir() / "codex.json", text).ok()); }
  vantreel::testing::TempHome home;
  SessionStore store;
};

TEST_F(CodexRelayFile, ReadsItsMembersByTheirTypes) {
  struct Case {
    const char* text;
    std::optional<std::string> model;
    bool passthrough;
  } cases[] = {
      {R"({"baseUrl":"u","apiKey":"k","actualModel":"a","modelName":"m","responsesPassthrough":true})", "a", true},
      {R"({"baseUrl":"u","apiKey":"k","actualModel":"","modelName":"m"})", "", false},
      {R"({"baseUrl":"u","apiKey":"k","actualModel":null,"modelName":"m"})", "m", false},
      {R"({"baseUrl":"u","apiKey":"k","responsesPassthrough":"true"})", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.text);
    auto r = read_codex_relay_config(&store, false);
    ASSERT_TRUE(std::holds_alternative<CodexRelayConfig>(r));
    const auto& config = std::get<CodexRelayConfig>(r);
    EXPECT_EQ(config.base_url, "u");
    EXPECT_EQ(config.api_key, "k");
    EXPECT_EQ(config.actual_model, c.model);
    EXPECT_EQ(config.responses_passthrough, c.passthrough);
  }
}

TEST_F(CodexRelayFile, TheRelayFolderVariableMovesTheFile) {
  auto other = home.path() / "elsewhere";
  ASSERT_TRUE(write_file_atomic(other / "codex.json", R"({"baseUrl":"there","apiKey":"k"})").ok());
  write(R"({"baseUrl":"home","apiKey":"k"})");
  setenv("VANTREEL_RELAY_DIR", platform::path_text(other).c_str(), 1);
  auto r = read_codex_relay_config(&store, false);
  unsetenv("VANTREEL_RELAY_DIR");
  ASSERT_TRUE(std::holds_alternative<CodexRelayConfig>(r));
  EXPECT_EQ(std::get<CodexRelayConfig>(r).base_url, "there");
}

TEST(BearerCheck, ComparesTheWholeKey) {
  InboundRequest r;
  r.headers = {{"authorization", "Bearer abc"}};
  EXPECT_TRUE(bearer_matches(r, "abc"));
  EXPECT_FALSE(bearer_matches(r, "abcd"));
  EXPECT_FALSE(bearer_matches(r, "ab"));
  EXPECT_FALSE(bearer_matches(r, ""));
  r.headers = {{"Authorization", "Bearer "}};
  EXPECT_FALSE(bearer_matches(r, "abc"));
  EXPECT_TRUE(constant_time_equal("", ""));
}

TEST(UserAgent, ForwardedOnlyWhenPrintableAscii) {
  struct Case {
    std::string value;
    bool kept;
  } cases[] = {{"codex/1.0", true}, {"a\tb", true}, {"", false}, {"caf\xc3\xa9", false}, {"a\x01", false}};
  for (const auto& c : cases) {
    InboundRequest r;
    r.headers = {{"User-Agent", c.value}};
    EXPECT_EQ(usable_user_agent(r).has_value(), c.kept) << c.value;
  }
}

}  // namespace
}  // namespace vantreel::services::codex_proxy::server
