#include "services/tool_config/zcode_config.hpp"

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "golden.hpp"
#include "writer_fixture.hpp"

namespace vantreel::services::tool_config {
namespace {

namespace fs = std::filesystem;
using testing::model_info;
using testing::read_all;
using testing::write_all;

fs::path zcode_file(const testing::TempHome& home) { return home.path() / ".zcode" / "v2" / "config.json"; }

TEST(ZCodeWriter, AppliesOverEachShapeOfConfig) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    records::ModelInfo model;
    const char* golden;
  } cases[] = {
      {"fresh install, OpenAI-compatible", std::nullopt, model_info("glm-4.6", "GLM", "https://open.example/v1/", "sk-z"),
       "zcode/config_after_fresh.json"},
      {"user's file: comments go, members and other providers stay, $schema kept",
       testing::fixture("zcode/config_before.json"),
       model_info("claude-x", std::nullopt, "https://a.example", "sk-a", "anthropic"), "zcode/config_after_user.json"},
      {"local provider without a key gets the placeholder", std::nullopt,
       model_info("qwen", "Q", "http://127.0.0.1:8080/v1", std::nullopt), "zcode/config_after_local.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    if (c.before) write_all(zcode_file(home), *c.before);
    auto result = apply_zcode(c.model);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "Model \"" + c.model.name.value_or(*c.model.model) +
                                  "\" configured for ZCode. Restart ZCode to apply.");
    testing::expect_golden(read_all(zcode_file(home)), c.golden);
  }
}

TEST(ZCodeWriter, RefusesAndLeavesTheFile) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    records::ModelInfo model;
    std::string message_start;
  } cases[] = {
      {"no model id", std::nullopt, model_info(std::nullopt, std::nullopt, "https://p/v1", "k"),
       "Model ID is empty, cannot apply config"},
      {"no key, remote URL", std::nullopt, model_info("m", "n", "https://p/v1", ""), "API Key is empty, cannot apply config"},
      {"unparsable user file", "{\"theme\": \"dark\",}", model_info("m", "n", "https://p/v1", "k"), ""},
      {"a user file nested deeper than 256 levels",
       "{\"theme\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}", model_info("m", "n", "https://p/v1", "k"), ""},
      {"top level is an array", "[1, 2]", model_info("m", "n", "https://p/v1", "k"), "ZCode config error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    if (c.before) write_all(zcode_file(home), *c.before);
    auto result = apply_zcode(c.model);
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.message.starts_with(c.message_start)) << result.message;
    if (c.before) EXPECT_EQ(read_all(zcode_file(home)), *c.before);
    else EXPECT_FALSE(fs::exists(zcode_file(home)));
  }
}

TEST(ZCodeRestore, RoundTripsAndLeavesForeignFilesAlone) {
  {
    SCOPED_TRACE("apply then restore gives the bytes back");
    testing::TempHome home;
    const std::string canonical = testing::fixture("zcode/config_canonical.json");
    write_all(zcode_file(home), canonical);
    ASSERT_TRUE(apply_zcode(model_info("m", "n", "https://p/v1", "k")).success);
    ASSERT_NE(read_all(zcode_file(home)), canonical);
    auto result = restore_zcode();
    EXPECT_EQ(result, records::ToolConfigResult::ok("ZCode restored \u2014 Vantreel provider removed."));
    EXPECT_EQ(read_all(zcode_file(home)), canonical);
  }
  struct Case {
    const char* name;
    std::optional<std::string> before;
    records::ToolConfigResult answer;
  } cases[] = {
      {"no file", std::nullopt, records::ToolConfigResult::ok("ZCode already at defaults \u2014 no config file to update.")},
      {"nothing of ours: comments and order kept", "{\n  // mine\n  \"z\": 1, \"a\": 2\n}",
       records::ToolConfigResult::ok("ZCode already at defaults \u2014 no config file to update.")},
      {"unparsable", "{\"model\": \"vantreel/m\",}", records::ToolConfigResult::failure("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    if (c.before) write_all(zcode_file(home), *c.before);
    auto result = restore_zcode();
    EXPECT_EQ(result.success, c.answer.success);
    if (c.answer.success) EXPECT_EQ(result.message, c.answer.message);
    else EXPECT_EQ(result.message, "Failed to parse ZCode config: " + zcode_file(home).string());
    if (c.before) EXPECT_EQ(read_all(zcode_file(home)), *c.before);
    else EXPECT_FALSE(fs::exists(zcode_file(home)));
  }
}

TEST(ZCodeReader, ReadsEachShape) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> model, display, protocol;
  } cases[] = {
      {"model without '/'", R"({"model": "m", "provider": {"m": {}}})", std::nullopt, std::nullopt, std::nullopt},
      {"provider missing", R"({"model": "p/m", "provider": {}})", std::nullopt, std::nullopt, std::nullopt},
      {"named model of another provider, anthropic kind",
       "{// c\n\"model\": \"p/m\", \"provider\": {\"p\": {\"kind\": \"anthropic\", \"models\": {\"m\": {\"name\": \"Em\"}}}}}",
       "m", "Em", "anthropic"},
      {"unnamed model falls back to its id", R"({"model": "p/org/m", "provider": {"p": {"kind": "openai-compatible"}}})",
       "org/m", "org/m", "openai"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    write_all(zcode_file(home), c.text);
    auto info = read_zcode_model();
    if (!c.model) {
      EXPECT_EQ(info, std::nullopt);
      continue;
    }
    ASSERT_TRUE(info);
    EXPECT_EQ(info->model, c.model);
    EXPECT_EQ(info->name, c.display);
    EXPECT_EQ(info->protocol, c.protocol);
  }
  testing::TempHome home;
  ASSERT_TRUE(apply_zcode(model_info("m", "Em", "https://p/v1", "k")).success);
  auto info = read_zcode_model();
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, testing::model_info("m", "Em", "https://p/v1", "k", "openai"));
}

}  // namespace
}  // namespace vantreel::services::tool_config
