#include "services/tools/bundled_assets.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantreel::services::tools::test {
namespace {

const std::filesystem::path kReference = std::filesystem::path(VANTREEL_SOURCE_RESOURCES) / "reference";

TEST(BundledAssets, ShippedIndexReferencesAndScripts) {
  auto assets = load_bundled_assets(kReference);
  ASSERT_TRUE(assets) << assets.error();
  auto index = nlohmann::json::parse(assets->install_index);
  ASSERT_EQ(index["ids"].size(), 23u);
  EXPECT_EQ(index["ids"][13], "torvikcli");
  ASSERT_EQ(assets->install_references.size(), 23u);
  for (const auto& [id, text] : assets->install_references) {
    SCOPED_TRACE(id);
    auto doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["id"], id);
    for (const char* key : {"displayName", "homepage", "docs", "install"}) EXPECT_TRUE(doc.contains(key)) << key;
  }
  ASSERT_EQ(assets->task_scripts.size(), 6u);
  for (const auto& [name, text] : assets->task_scripts) EXPECT_EQ(text.rfind("# ", 0), 0u) << name;
}

TEST(BundledAssets, AppendixOrderAndTrimming) {
  BundledAssets a;
  a.install_references = {{"zcode", "{\"id\":\"zcode\"}"}, {"claudecode", "\n{\"id\":\"claudecode\"}   "}, {"unlisted", "{}"}};
  a.task_scripts = {{"codex-plugins", "# Last\n"}, {"network-info", "  # First  \n"}};
  auto text = agent_reference_docs(a);
  EXPECT_EQ(text.rfind("\n\n---\n\n## OFFLINE-FIRST: Embedded Install References\n\n", 0), 0u);
  auto claude = text.find("#### `claudecode` install reference\n```json\n{\"id\":\"claudecode\"}\n```\n\n");
  auto zcode = text.find("#### `zcode` install reference\n");
  auto scripts = text.find("### Quick-Action Task Scripts\n\n#### `network-info.md` (use this when the matching Quick Action runs)\n# First\n\n");
  ASSERT_NE(claude, std::string::npos);
  ASSERT_NE(zcode, std::string::npos);
  ASSERT_NE(scripts, std::string::npos);
  EXPECT_LT(claude, zcode);
  EXPECT_LT(zcode, scripts);
  EXPECT_EQ(text.find("unlisted"), std::string::npos);
  EXPECT_EQ(text.find("grok"), std::string::npos);
  EXPECT_TRUE(text.ends_with("#### `codex-plugins.md` (use this when the matching Quick Action runs)\n# Last\n\n"));
}

}  // namespace
}  // namespace vantreel::services::tools::test
