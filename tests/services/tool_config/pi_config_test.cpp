#include "services/tool_config/pi_config.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::tool_config {
namespace {

using nlohmann::json;

TEST(PiConfig, ProviderApiAndBaseFollowTheProtocol) {
  struct Case {
    const char* what;
    std::optional<std::string> protocol, base_url, anthropic_url;
    std::string api, base;
  };
  const Case cases[] = {
      {"anthropic without its URL", "anthropic", "http://h/v1/", std::nullopt, "openai-completions", "http://h/v1"},
      {"anthropic with both", "anthropic", "http://h/v1", "http://a///", "anthropic-messages", "http://a"},
      {"no base URL", "openai", std::nullopt, std::nullopt, "openai-completions", "https://api.openai.com/v1"},
      {"only slashes", std::nullopt, "///", std::nullopt, "openai-completions", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempHome home;
    testing::write_all(pi_agent_dir() / "models.json", R"({"providers": ["not", "an", "object"], "x": 1})");
    records::ModelInfo m;
    m.model = "m-1";
    m.protocol = c.protocol;
    m.base_url = c.base_url;
    m.anthropic_url = c.anthropic_url;
    auto result = apply_pi(m);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "Model \"m-1\" configured for Pi (" + c.api + "). Restart pi to apply.");
    auto models = json::parse(testing::read_all(pi_agent_dir() / "models.json"));
    EXPECT_EQ(models, (json{{"providers",
                             {{"vantreel",
                               {{"api", c.api}, {"apiKey", ""}, {"baseUrl", c.base}, {"models", json::array({{{"id", "m-1"}}})}}}}},
                            {"x", 1}}));
  }
}

TEST(PiConfig, ReaderFollowsTheDefaultProviderWhateverItIs) {
  testing::TempHome home;
  testing::write_all(pi_agent_dir() / "models.json",
                     R"({"providers": {"mine": {"api": "anthropic-messages", "baseUrl": "http://a", "apiKey": "k"}}})");
  testing::write_all(pi_agent_dir() / "settings.json", R"({"defaultProvider": "mine", "defaultModel": "claude-x"})");
  auto read = read_pi_model();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->model, "claude-x");
  EXPECT_EQ(read->anthropic_url, "http://a");
  EXPECT_EQ(read->base_url, std::nullopt);
  EXPECT_EQ(read->protocol, "anthropic");
  EXPECT_EQ(read->api_key, "k");

  testing::write_all(pi_agent_dir() / "settings.json", R"({"defaultProvider": "mine", "defaultModel": ""})");
  EXPECT_EQ(read_pi_model(), std::nullopt);
  testing::write_all(pi_agent_dir() / "settings.json", R"({"defaultProvider": "other", "defaultModel": "m"})");
  EXPECT_EQ(read_pi_model(), std::nullopt);

  // Restore clears the defaults even when they name another provider; with no files it still succeeds.
  testing::write_all(pi_agent_dir() / "settings.json", R"({"defaultProvider": "mine", "defaultModel": "m", "t": 1})");
  EXPECT_TRUE(restore_pi().success);
  EXPECT_EQ(json::parse(testing::read_all(pi_agent_dir() / "settings.json")), (json{{"t", 1}}));
  testing::TempHome empty;
  EXPECT_TRUE(restore_pi().success);
  EXPECT_FALSE(std::filesystem::exists(pi_agent_dir()));
}

}  // namespace
}  // namespace vantreel::services::tool_config
