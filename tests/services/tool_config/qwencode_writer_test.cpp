#include "services/tool_config/qwencode_writer.hpp"

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "golden.hpp"
#include "writer_fixture.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::tool_config {
namespace {

namespace fs = std::filesystem;
using testing::model_info;
using testing::read_all;
using testing::write_all;

fs::path qwen_settings(const testing::TempHome& home) { return home.path() / ".qwen" / "settings.json"; }

TEST(QwenCodeWriter, AppliesOverEachShapeOfSettings) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    records::ModelInfo model;
    const char* golden;
  } cases[] = {
      {"fresh install", std::nullopt, model_info("qwen3-coder", "Qwen3 Coder", "http://localhost:8000/v1/", "sk-q"),
       "qwencode/settings_after_fresh.json"},
      {"user's settings: other kinds, env entries and members stay", testing::fixture("qwencode/settings_before.json"),
       model_info("deepseek-chat", std::nullopt, "https://api.deepseek.com/v1", "sk-new"),
       "qwencode/settings_after_user.json"},
      {"null model member, capital-A protocol is openai", R"({"model": null})",
       model_info("m", "n", "https://127.0.0.1:1/v1", std::nullopt, "Anthropic"), "qwencode/settings_after_null.json"},
      {"gemini kind", std::nullopt, model_info("g", "G", "https://g.example/v1", "k", "gemini"),
       "qwencode/settings_after_gemini.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    if (c.before) write_all(qwen_settings(home), *c.before);
    auto result = apply_qwencode(c.model);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message,
              "Model \"" + c.model.name.value_or(*c.model.model) + "\" configured for Qwen Code. Restart qwen to apply.");
    testing::expect_golden(read_all(qwen_settings(home)), c.golden);
  }
}

TEST(QwenCodeWriter, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    records::ModelInfo model;
  } cases[] = {
      {"no model id", std::nullopt, model_info(std::nullopt, std::nullopt, "https://p/v1", "k")},
      {"settings with comments", "{\n  // mine\n  \"a\": 1\n}", model_info("m", "n", "https://p/v1", "k")},
      {"env is a text", R"({"env": "x"})", model_info("m", "n", "https://p/v1", "k")},
      {"top level is an array", "[]", model_info("m", "n", "https://p/v1", "k")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    if (c.before) write_all(qwen_settings(home), *c.before);
    EXPECT_FALSE(apply_qwencode(c.model).success);
    if (c.before) EXPECT_EQ(read_all(qwen_settings(home)), *c.before);
    else EXPECT_FALSE(fs::exists(qwen_settings(home)));
  }
}

TEST(QwenCodeReader, ReadsEachShape) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<records::ModelInfo> expected;
  } cases[] = {
      {"no model name", R"({"modelProviders": {"openai": [{"id": "a"}]}})", std::nullopt},
      {"no list for the kind", R"({"model": {"name": "a"}, "modelProviders": {"gemini": [{"id": "a"}]}})", std::nullopt},
      {"entry by id, key through envKey",
       R"({"model": {"name": "b"}, "env": {"K": "sk"}, "modelProviders": {"openai": [{"id": "a"}, {"id": "b", "name": "B", "baseUrl": "u", "envKey": "K"}]}})",
       model_info("b", "B", "u", "sk", "openai")},
      {"first entry when none has the id",
       R"({"model": {"name": "z"}, "security": {"auth": {"selectedType": "anthropic"}}, "env": {"a/b": "x"}, "modelProviders": {"anthropic": [{"id": "a", "baseUrl": "u", "envKey": "a/b"}]}})",
       model_info("z", std::nullopt, "u", "x", "anthropic")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    write_all(qwen_settings(home), c.text);
    EXPECT_EQ(read_qwencode_model(), c.expected);
  }
  testing::TempHome home;
  ASSERT_TRUE(apply_qwencode(model_info("m", "n", "https://api.example.com/v1", "sk-r")).success);
  EXPECT_EQ(read_qwencode_model(), model_info("m", "n", "https://api.example.com/v1", "sk-r", "openai"));
}

// ---- the real Qwen Code CLI reads what we write -----------------------------------------------

constexpr const char* kScriptedAnswer = "SCRIPTED-ANSWER-5d21";

TEST(QwenCodeWriterPeer, QwenAsksOurUpstreamWithOurModelAndKey) {
  VANTREEL_POSIX_ONLY("the node peers");
  testing::TempHome home;
  testing::ScriptedHttpServer server;
  server.on("POST", "/v1/chat/completions",
            [](const testing::RecordedRequest& req) { return testing::chat_reply(req, kScriptedAnswer); });
  ASSERT_TRUE(apply_qwencode(model_info("scripted-model", "Scripted", server.url("/v1/"), "sk-vantreel-qwen-peer")).success);

  auto out = testing::run_peer_cli(home, "qwen", {"-p", "Reply with the scripted answer."}, std::chrono::seconds(90));
  EXPECT_FALSE(out.timed_out);
  EXPECT_TRUE(out.status.success()) << out.stdout_data << out.stderr_data;
  EXPECT_NE(out.stdout_data.find(kScriptedAnswer), std::string::npos) << out.stdout_data << out.stderr_data;
  auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-vantreel-qwen-peer");
  EXPECT_EQ(nlohmann::json::parse(requests[0].body).value("model", ""), "scripted-model");
}

}  // namespace
}  // namespace vantreel::services::tool_config
