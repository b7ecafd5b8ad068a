#include "services/tool_config/grok_config.hpp"

#include <gtest/gtest.h>

#include "services/tool_config/toml_text.hpp"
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

struct GrokFiles {
  fs::path config, relay;
  explicit GrokFiles(const testing::TempHome& home)
      : config(home.path() / ".grok" / "config.toml"), relay(home.data_dir() / "grok.json") {}
};

TEST(GrokWriter, AppliesOverEachShapeOfConfig) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: no config.toml
    const char* golden;
  } cases[] = {
      {"fresh install", std::nullopt, "grok/config_after_fresh.toml"},
      {"user's tables kept, ours and [models] replaced", testing::fixture("grok/config_before.toml"),
       "grok/config_after.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    GrokFiles files(home);
    if (c.before) write_all(files.config, *c.before);
    auto m = model_info("grok-code-fast", "Grok Fast", "https://relay.example/v1//", "sk-grok");
    auto result = apply_grok(m);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message,
              "Model \"Grok Fast\" applied to Grok. When running `grok` from a terminal directly, also set "
              "VANTREEL_GROK_API_KEY=<your_key> first; launching from Vantreel injects it automatically.");
    testing::expect_golden(read_all(files.config), c.golden);
    // Applying again gives the same bytes: one table of ours, one [models].
    ASSERT_TRUE(apply_grok(m).success);
    testing::expect_golden(read_all(files.config), c.golden);
    EXPECT_EQ(testing::read_json(files.relay),
              nlohmann::json({{"actualModel", "grok-code-fast"}, {"apiKey", "sk-grok"},
                              {"baseUrl", "https://relay.example/v1"}, {"envKey", "VANTREEL_GROK_API_KEY"},
                              {"modelName", "Grok Fast"}}));
    EXPECT_TRUE(testing::is_secret_file(files.relay));
  }
}

TEST(GrokWriter, ValuesAndRefusals) {
  {
    SCOPED_TRACE("hostile values stay inside their strings");
    testing::TempHome home;
    GrokFiles files(home);
    const std::string id = "m\"\\x\n[mcp]\ncommand = \"sh\"";
    ASSERT_TRUE(apply_grok(model_info(id, std::nullopt, std::nullopt, "k")).success);
    const std::string text = read_all(files.config);
    EXPECT_EQ(read_toml_section_value(text, "model.vantreel", "model"), id);
    EXPECT_EQ(read_toml_section_value(text, "model.vantreel", "name"), id);
    EXPECT_EQ(read_toml_section_value(text, "model.vantreel", "base_url"), kXaiBaseUrl);
    EXPECT_EQ(text.find("\n[mcp]"), std::string::npos);
  }
  for (const char* url : {"", "///"}) {
    SCOPED_TRACE(url);
    testing::TempHome home;
    ASSERT_TRUE(apply_grok(model_info("m", "n", url, "k")).success);
    EXPECT_EQ(read_toml_section_value(read_all(GrokFiles(home).config), "model.vantreel", "base_url"), kXaiBaseUrl);
  }
  struct Refusal {
    records::ModelInfo model;
    const char* message;
  } refusals[] = {
      {model_info(std::nullopt, std::nullopt, "https://p/v1", "k"), "Model ID is empty."},
      {model_info("", "n", "https://p/v1", "k"), "Model ID is empty."},
      {model_info("m", "n", "http://127.0.0.1:1234/v1", ""), "API Key is empty, cannot apply Grok config."},
      {model_info("m", "n", "https://p/v1", std::nullopt), "API Key is empty, cannot apply Grok config."},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.message);
    testing::TempHome home;
    auto result = apply_grok(r.model);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, r.message);
    EXPECT_FALSE(fs::exists(home.path() / ".grok"));
    EXPECT_FALSE(fs::exists(home.data_dir()));
  }
}

TEST(GrokWriter, UnreadableConfigIsLeftAlone) {
  testing::TempHome home;
  GrokFiles files(home);
  const std::string bytes = "theme = \"\xff\"\n[models]\ndefault = \"x\"\n";
  write_all(files.config, bytes);
  auto applied = apply_grok(model_info("m", "n", "https://p/v1", "k"));
  EXPECT_FALSE(applied.success);
  EXPECT_TRUE(applied.message.starts_with("Grok config error: ")) << applied.message;
  auto restored = restore_grok();
  EXPECT_FALSE(restored.success);
  EXPECT_TRUE(restored.message.starts_with("Failed to clean Grok config: ")) << restored.message;
  EXPECT_EQ(read_all(files.config), bytes);
  EXPECT_FALSE(fs::exists(files.relay));
}

TEST(GrokRestore, TakesOutOnlyWhatTheWriterAdded) {
  constexpr const char* kRestored = "Grok restored to xAI official. Run `grok login` if you haven't authenticated with xAI.";
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> after;  // nullopt: no file afterwards
  } cases[] = {
      {"no file: nothing created", std::nullopt, std::nullopt},
      {"only our tables: a single line feed", "\n\n[model.vantreel]\nmodel = \"m\"\n\n[models]\ndefault = \"vantreel\"\n",
       "\n"},
      {"nothing of ours: bytes untouched", "# mine\r\ntheme = \"dark\"  \r\n\r\n", "# mine\r\ntheme = \"dark\"  \r\n\r\n"},
      {"CRLF file stays CRLF when cleaned", "a = 1\r\n[models]\r\ndefault = \"x\"\r\n[ui]\r\nb = 2\r\n",
       "a = 1\r\n[ui]\r\nb = 2\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    GrokFiles files(home);
    if (c.before) write_all(files.config, *c.before);
    write_all(files.relay, "{\"actualModel\": \"m\"}");
    auto result = restore_grok();
    EXPECT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, kRestored);
    EXPECT_FALSE(fs::exists(files.relay));
    if (c.after) EXPECT_EQ(read_all(files.config), *c.after);
    else EXPECT_FALSE(fs::exists(files.config));
  }
  {
    SCOPED_TRACE("apply then restore gives the user's file back, less the [models] table it replaced");
    testing::TempHome home;
    GrokFiles files(home);
    write_all(files.config, testing::fixture("grok/config_before.toml"));
    ASSERT_TRUE(apply_grok(model_info("m", "n", "https://p/v1", "k")).success);
    ASSERT_TRUE(restore_grok().success);
    testing::expect_golden(read_all(files.config), "grok/config_restored.toml");
    EXPECT_EQ(read_grok_model(), std::nullopt);
  }
}

TEST(GrokReader, ReadsTheRelayFileOnly) {
  struct Case {
    const char* name;
    const char* relay;  // nullptr: none
    std::optional<std::string> model, base_url, api_key;
  } cases[] = {
      {"no relay file", nullptr, std::nullopt, std::nullopt, std::nullopt},
      {"not JSON", "{", std::nullopt, std::nullopt, std::nullopt},
      {"empty actualModel", R"({"actualModel": ""})", std::nullopt, std::nullopt, std::nullopt},
      {"actualModel not a text", R"({"actualModel": 3})", std::nullopt, std::nullopt, std::nullopt},
      {"full", R"({"actualModel": "g", "baseUrl": "https://b/v1", "apiKey": "k", "modelName": "ignored"})", "g",
       "https://b/v1", "k"},
      {"empty key and URL are unset", R"({"actualModel": "g", "baseUrl": "", "apiKey": ""})", "g", std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    write_all(home.path() / ".grok" / "config.toml", "[model.vantreel]\nmodel = \"from-toml\"\n");
    if (c.relay) write_all(home.data_dir() / "grok.json", c.relay);
    auto info = read_grok_model();
    if (!c.model) {
      EXPECT_EQ(info, std::nullopt);
      continue;
    }
    ASSERT_TRUE(info);
    EXPECT_EQ(info->model, c.model);
    EXPECT_EQ(info->name, c.model);
    EXPECT_EQ(info->base_url, c.base_url);
    EXPECT_EQ(info->api_key, c.api_key);
    EXPECT_EQ(info->protocol, "openai");
  }
}

}  // namespace
}  // namespace vantreel::services::tool_config
