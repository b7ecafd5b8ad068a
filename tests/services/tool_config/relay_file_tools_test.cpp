#include "services/tool_config/relay_file_tools.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::tool_config {
namespace {

TEST(RelayFileTools, TheRelayFileIsReplacedWhole) {
  testing::TempHome home;
  const auto path = home.data_dir() / "mytool.json";
  testing::write_all(path, R"({"protocol": "anthropic", "extra": 1, "modelId": "old"})");
  records::ModelInfo m;
  m.name = "only-name";
  auto result = apply_via_relay_file("mytool", m);
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.message, "Model \"only-name\" configured for mytool. Restart to apply.");
  EXPECT_EQ(nlohmann::json::parse(testing::read_all(path)),
            (nlohmann::json{{"apiKey", ""}, {"modelId", "only-name"}, {"modelName", "only-name"}}));
}

TEST(RelayFileTools, FirstStringAtPaths) {
  const auto doc = nlohmann::json::parse(R"({"a": {"empty": "", "id": "m-1", "n": 3}, "s": "text"})");
  using Paths = std::optional<std::vector<std::string>>;
  EXPECT_EQ(first_string_at_paths(doc, Paths{{"a.empty", "a.n", "a.id"}}), "m-1");
  EXPECT_EQ(first_string_at_paths(doc, Paths{{"s.inner"}}), std::nullopt);
  EXPECT_EQ(first_string_at_paths(doc, Paths{}), std::nullopt);
  EXPECT_EQ(first_string_at_paths(doc, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace vantreel::services::tool_config
