#include "services/tool_config/openclaw_writer.hpp"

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

fs::path claw_file(const testing::TempHome& home) { return home.path() / ".openclaw" / "openclaw.json"; }
fs::path claw_relay(const testing::TempHome& home) { return home.data_dir() / "openclaw.json"; }
fs::path claw_backup(const testing::TempHome& home) { return home.data_dir() / "openclaw-config.bak.json"; }

TEST(OpenClawWriter, AppliesOverEachShapeOfConfig) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    records::ModelInfo model;
    const char* golden;
    bool backup;
  } cases[] = {
      {"fresh install", std::nullopt, model_info("gpt-4.1", "GPT", "http://127.0.0.1:8080/v1/", "sk-c"),
       "openclaw/after_fresh.json", false},
      {"user's file: only gateway survives, kept aside first", testing::fixture("openclaw/before.json"),
       model_info("deepseek-chat", std::nullopt, "https://api.deepseek.com/v1", "sk-c"), "openclaw/after_user.json", true},
      {"null gateway is carried", R"({"gateway": null, "x": 1})",
       model_info("m", "n", "https://localhost:1/a", "sk-c", "openai"), "openclaw/after_null_gateway.json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    if (c.before) write_all(claw_file(home), *c.before);
    auto result = apply_openclaw(c.model);
    ASSERT_TRUE(result.success) << result.message;
    testing::expect_golden(read_all(claw_file(home)), c.golden);
    EXPECT_EQ(fs::exists(claw_backup(home)), c.backup);
    if (c.backup) {
      EXPECT_EQ(read_all(claw_backup(home)), *c.before);
    }
    EXPECT_TRUE(testing::is_secret_file(claw_relay(home)));
    auto relay = testing::read_json(claw_relay(home));
    EXPECT_EQ(relay["protocol"], c.model.protocol.value_or("openai"));
    EXPECT_EQ(relay["modelId"], *c.model.model);
  }
}

TEST(OpenClawWriter, ProviderKeyAndApiType) {
  struct Case {
    std::optional<std::string> url, protocol;
    std::string id, primary, api;
  } cases[] = {
      {"http://127.0.0.1:9000/v1/", "openai", "m", "vt_127_0_0_1/m", "openai-completions"},
      {"http://localhost/x", std::nullopt, "My-Claude-3", "vt_localhost/My-Claude-3", "anthropic-messages"},
      {"https://gw.Anthropic.example", "openai", "m", "vt_gw_Anthropic_example/m", "anthropic-messages"},
      {std::nullopt, "anthropic", "org/m", "vt_api_openai_com/org/m", "anthropic-messages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.primary);
    testing::TempHome home;
    auto result = apply_openclaw(model_info(c.id, std::nullopt, c.url, "k", c.protocol));
    ASSERT_TRUE(result.success) << result.message;
    auto doc = testing::read_json(claw_file(home));
    EXPECT_EQ(doc["agents"]["defaults"]["model"]["primary"], c.primary);
    const std::string provider = c.primary.substr(0, c.primary.find('/'));
    EXPECT_EQ(doc["models"]["providers"][provider]["api"], c.api);
    EXPECT_EQ(result.message, "Model \"" + c.id + "\" configured for OpenClaw (" + c.primary + ").");
    // The reader gives the same model back, "/" in the id included.
    auto info = read_openclaw_model();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->model, c.id);
    EXPECT_EQ(info->name, c.id);
    EXPECT_EQ(info->protocol, c.api == "anthropic-messages" ? "anthropic" : "openai");
  }
}

TEST(OpenClawWriter, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    records::ModelInfo model;
  } cases[] = {
      {"no model id", std::nullopt, model_info(std::nullopt, std::nullopt, "https://p/v1", "k")},
      {"no key", std::nullopt, model_info("m", "n", "https://p/v1", "")},
      {"unparsable former file", "{\"gateway\": {},}", model_info("m", "n", "https://p/v1", "k")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    if (c.before) write_all(claw_file(home), *c.before);
    EXPECT_FALSE(apply_openclaw(c.model).success);
    if (c.before) EXPECT_EQ(read_all(claw_file(home)), *c.before);
    else EXPECT_FALSE(fs::exists(claw_file(home)));
    EXPECT_FALSE(fs::exists(claw_relay(home)));
  }
}

TEST(OpenClawReader, OnlyOurProviders) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> model, display, protocol;
  } cases[] = {
      {"user's provider", R"({"agents": {"defaults": {"model": {"primary": "mine/m"}}}, "models": {"providers": {"mine": {}}}})",
       std::nullopt, std::nullopt, std::nullopt},
      {"our key but no provider", R"({"agents": {"defaults": {"model": {"primary": "vt_x/m"}}}})", std::nullopt,
       std::nullopt, std::nullopt},
      {"no name, default api", R"({"agents": {"defaults": {"model": {"primary": "vt_x/m"}}}, "models": {"providers": {"vt_x": {"models": [{"id": "other", "name": "O"}]}}}})",
       "m", std::nullopt, "openai"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    write_all(claw_file(home), c.text);
    auto info = read_openclaw_model();
    EXPECT_EQ(info ? info->model : std::nullopt, c.model);
    if (info) {
      EXPECT_EQ(info->name, c.display);
      EXPECT_EQ(info->protocol, c.protocol);
    }
  }
}

}  // namespace
}  // namespace vantreel::services::tool_config
