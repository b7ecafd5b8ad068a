#include "services/tool_config/aider_writer.hpp"

#include <gtest/gtest.h>

#include "services/tool_config/config_text.hpp"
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

fs::path aider_conf(const testing::TempHome& home) { return home.path() / ".aider.conf.yml"; }
fs::path aider_backup(const testing::TempHome& home) { return home.data_dir() / "aider-conf.bak.yml"; }

TEST(AiderWriter, AppliesOverEachShapeOfConfig) {
  struct Case {
    const char* name;
    bool user_file;
    records::ModelInfo model;
    const char* golden;
    const char* message;
  } cases[] = {
      {"fresh install", false, model_info("deepseek-chat", "DS", "https://api.deepseek.com/v1/", "sk-new"),
       "aider/conf_after_fresh.yml", "Model \"deepseek-chat\" applied to Aider (openai)."},
      {"openai over the user's file", true, model_info("deepseek-chat", "DS", "https://api.deepseek.com/v1/", "sk-new"),
       "aider/conf_after_openai.yml", "Model \"deepseek-chat\" applied to Aider (openai)."},
      {"anthropic over the user's file", true,
       model_info("claude-sonnet", "C", "https://ignored.example", "sk-ant-new", "anthropic"),
       "aider/conf_after_anthropic.yml", "Model \"claude-sonnet\" applied to Aider (anthropic)."},
      {"absent key and URL leave their lines, empty id leaves model", true,
       model_info("", std::nullopt, std::nullopt, std::nullopt), "aider/conf_after_nothing.yml",
       "Model \"\" applied to Aider (openai)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    if (c.user_file) write_all(aider_conf(home), testing::fixture("aider/conf_before.yml"));
    auto result = apply_aider(c.model);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, c.message);
    testing::expect_golden(read_all(aider_conf(home)), c.golden);
    // A key the user had was replaced or dropped: the file as it was is kept once.
    const bool lost_key = c.user_file;  // the fixture holds both keys: one always goes
    EXPECT_EQ(fs::exists(aider_backup(home)), lost_key);
    if (lost_key) {
      EXPECT_EQ(read_all(aider_backup(home)), testing::fixture("aider/conf_before.yml"));
      EXPECT_TRUE(testing::is_secret_file(aider_backup(home)));
      ASSERT_TRUE(apply_aider(model_info("other", "o", "https://o/v1", "sk-other")).success);
      EXPECT_EQ(read_all(aider_backup(home)), testing::fixture("aider/conf_before.yml"));
    }
  }
}

TEST(AiderWriter, HostileValuesAndUnreadableFile) {
  {
    testing::TempHome home;
    auto result = apply_aider(model_info("m", "n", "https://p/v1\nmodel: evil", "k"));
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.message.starts_with("Aider error: openai-api-base: ")) << result.message;
    EXPECT_FALSE(fs::exists(aider_conf(home)));
  }
  {
    testing::TempHome home;
    ASSERT_TRUE(apply_aider(model_info("m", "n", "https://p/v1", "k: #x")).success);
    EXPECT_EQ(read_all(aider_conf(home)), "model: m\nopenai-api-key: \"k: #x\"\nopenai-api-base: https://p/v1");
    EXPECT_TRUE(testing::is_secret_file(aider_conf(home)));
  }
  {
    testing::TempHome home;
    const std::string bytes = "model: \xff\n";
    write_all(aider_conf(home), bytes);
    auto result = apply_aider(model_info("m", "n", "https://p/v1", "k"));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(read_all(aider_conf(home)), bytes);
  }
}

TEST(AiderReader, ReadsEachShape) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    std::optional<std::string> model, key, base_url;
  } cases[] = {
      {"no file", nullptr, std::nullopt, std::nullopt, std::nullopt},
      {"no model line", "openai-api-key: k\n", std::nullopt, std::nullopt, std::nullopt},
      {"double-quoted model, OpenAI key and base", "model: \"gpt-4o\"\nopenai-api-key: k\nopenai-api-base: https://b\n",
       "gpt-4o", "k", "https://b"},
      {"single-quoted model, only the Anthropic key", "# model: no\nmodel: 'claude'\nanthropic-api-key: ak\n", "claude",
       "ak", std::nullopt},
      {"empty OpenAI key falls to Anthropic", "model: m\nopenai-api-key:\nanthropic-api-key: ak\n", "m", "ak",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    if (c.text) write_all(aider_conf(home), c.text);
    auto info = read_aider_model();
    if (!c.model) {
      EXPECT_EQ(info, std::nullopt);
      continue;
    }
    ASSERT_TRUE(info);
    EXPECT_EQ(info->model, c.model);
    EXPECT_EQ(info->name, c.model);
    EXPECT_EQ(info->api_key, c.key);
    EXPECT_EQ(info->base_url, c.base_url);
    EXPECT_EQ(info->protocol, std::nullopt);
  }
  testing::TempHome home;
  ASSERT_TRUE(apply_aider(model_info("a:b", "n", "https://p/v1", "sk \"q\"")).success);
  auto info = read_aider_model();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->model, "a:b");
}

}  // namespace
}  // namespace vantreel::services::tool_config
