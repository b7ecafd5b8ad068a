#include "services/tool_config/workbuddy_writer.hpp"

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

fs::path wb_file(const testing::TempHome& home) { return home.path() / ".workbuddy" / "models.json"; }
fs::path wb_backup(const testing::TempHome& home) { return home.data_dir() / "workbuddy-models.bak.json"; }

TEST(WorkBuddyWriter, AppliesOverEachShapeOfFile) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    records::ModelInfo model;
    const char* golden;
    bool backup;
  } cases[] = {
      {"fresh install, no id or name", std::nullopt, model_info(std::nullopt, std::nullopt, "http://127.0.0.1:8080/v1", "sk-w"),
       "workbuddy/models_after_fresh.json", false},
      {"user's models replaced, kept aside first", testing::fixture("workbuddy/models_before.json"),
       model_info("deepseek-chat", "", "https://api.deepseek.com/v1/chat/completions/", "sk-w"),
       "workbuddy/models_after_user.json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    if (c.before) write_all(wb_file(home), *c.before);
    auto result = apply_workbuddy(c.model);
    ASSERT_TRUE(result.success) << result.message;
    testing::expect_golden(read_all(wb_file(home)), c.golden);
    EXPECT_EQ(fs::exists(wb_backup(home)), c.backup);
    if (c.backup) {
      EXPECT_EQ(read_all(wb_backup(home)), *c.before);
    }
  }
}

TEST(WorkBuddyWriter, RefusalsChangeNothing) {
  const std::string refusal = "WorkBuddy needs both a base URL and an API key \u2014 pick a model first.";
  struct Case {
    const char* name;
    std::optional<std::string> before;
    records::ModelInfo model;
    std::optional<std::string> message;
  } cases[] = {
      {"no key", std::nullopt, model_info("m", "n", "https://p/v1", ""), refusal},
      {"no base URL", std::nullopt, model_info("m", "n", std::nullopt, "k"), refusal},
      {"unparsable former file", "{\"models\": [],}", model_info("m", "n", "https://p/v1", "k"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    if (c.before) write_all(wb_file(home), *c.before);
    auto result = apply_workbuddy(c.model);
    EXPECT_FALSE(result.success);
    if (c.message) {
      EXPECT_EQ(result.message, *c.message);
    }
    if (c.before) EXPECT_EQ(read_all(wb_file(home)), *c.before);
    else EXPECT_FALSE(fs::exists(wb_file(home)));
  }
}

TEST(WorkBuddyReader, ReadsTheFirstEntry) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<records::ModelInfo> expected;
  } cases[] = {
      {"no models", R"({"models": []})", std::nullopt},
      {"first entry without id", R"({"models": [{"name": "x"}, {"id": "vantreel-model"}]})", std::nullopt},
      {"first entry wins, URL back to its base",
       R"({"models": [{"id": "a", "name": "A", "apiKey": "k", "url": "https://h/v4/chat/completions"}, {"id": "vantreel-model"}]})",
       model_info("a", "A", "https://h/v4", "k")},
      {"URL that is only the path", R"({"models": [{"id": "a", "url": "/chat/completions/chat/completions"}]})",
       model_info("a", std::nullopt, std::nullopt, std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    write_all(wb_file(home), c.text);
    EXPECT_EQ(read_workbuddy_model(), c.expected);
  }
}

}  // namespace
}  // namespace vantreel::services::tool_config
