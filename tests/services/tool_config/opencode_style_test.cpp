#include "services/tool_config/opencode_style.hpp"

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::tool_config {
namespace {

using testing::write_all;

TEST(OpenCodeStyleReader, ReadsEachShape) {
  struct Case {
    const char* name;
    const char* file;
    const char* text;
    std::optional<std::string> model, display, base_url, api_key;
  } cases[] = {
      {"model without slash", "c.json", R"({"model": "vantreel", "provider": {"vantreel": {}}})", std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
      {"provider not there", "c.json", R"({"model": "p/m", "provider": {}})", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {"any provider, all fields", "c.json",
       R"({"model": "p/m", "provider": {"p": {"models": {"m": {"name": "M"}}, "options": {"baseURL": "u", "apiKey": ""}}}})",
       "m", "M", "u", ""},
      {"comments only in a .jsonc file", "c.jsonc", "{\n// c\n\"model\": \"p/m\", \"provider\": {\"p\": 1}}", "m",
       std::nullopt, std::nullopt, std::nullopt},
      {"comments refused in a .json file", "c.json", "{\n// c\n\"model\": \"p/m\", \"provider\": {\"p\": {}}}",
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"a model id with '/' and '~' finds its own name", "c.json",
       R"({"model": "p/org/m~1", "provider": {"p": {"models": {"org/m~1": {"name": "Org M"}}}}})", "org/m~1", "Org M",
       std::nullopt, std::nullopt},
      {"a provider name with '~' is found", "c.json", R"({"model": "a~1/m", "provider": {"a~1": {}}})", "m",
       std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    const auto path = home.path() / c.file;
    write_all(path, c.text);
    auto info = read_opencode_style_model(path);
    if (!c.model) {
      EXPECT_EQ(info, std::nullopt);
      continue;
    }
    ASSERT_TRUE(info);
    EXPECT_EQ(info->model, c.model);
    EXPECT_EQ(info->name, c.display);
    EXPECT_EQ(info->base_url, c.base_url);
    EXPECT_EQ(info->api_key, c.api_key);
    EXPECT_EQ(info->protocol, "openai");
  }
}

TEST(OpenCodeStyleBlock, RemovesOnlyOurTraces) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
    bool removed;
  } cases[] = {
      {"ours everywhere",
       R"({"model": "vantreel/m", "small_model": "vantreel/", "provider": {"vantreel": {}, "o": {}}, "x": 1})",
       R"({"provider": {"o": {}}, "x": 1})", true},
      {"model ours, small_model another provider", R"({"model": "vantreel/m", "small_model": "o/m"})",
       R"({"small_model": "o/m"})", true},
      {"the bare word stays", R"({"model": "vantreel", "small_model": "vantreelx/m"})",
       R"({"model": "vantreel", "small_model": "vantreelx/m"})", false},
      {"provider not an object stays", R"({"provider": "vantreel", "model": "vantreel/m"})", R"({"provider": "vantreel"})",
       true},
      {"nothing of ours", R"({"theme": "dark"})", R"({"theme": "dark"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = nlohmann::json::parse(c.before);
    EXPECT_EQ(remove_opencode_style_block(doc), c.removed);
    EXPECT_EQ(doc, nlohmann::json::parse(c.after));
  }
}

TEST(OpenCodeStyleBlock, SetRefusesANonObjectDocument) {
  auto doc = nlohmann::json::array({1});
  EXPECT_FALSE(set_opencode_style_block(doc, kOpenCodeSchemaUrl, nlohmann::json::object(), "m"));
  EXPECT_EQ(doc, nlohmann::json::array({1}));
  nlohmann::json null_doc;
  ASSERT_TRUE(set_opencode_style_block(null_doc, kOpenCodeSchemaUrl, nlohmann::json::object(), "m"));
  EXPECT_EQ(null_doc["model"], "vantreel/m");
}

}  // namespace
}  // namespace vantreel::services::tool_config
