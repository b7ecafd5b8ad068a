#include "services/tools/definitions.hpp"

#include <gtest/gtest.h>

namespace vantreel::services::tools::test {
namespace {

TEST(ToolCategory, ExactTextsOnly) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {{"CLI Code", "CLI Code"}, {"CLI", "CLI Code"},       {"cli code", "Custom"}, {"Agents", "Agents"},
               {"AgentOS", "Agents"},    {"CLI Agent", "Agents"},   {"IDE", "IDE"},         {"AutoTrading", "AutoTrading"},
               {"Game", "Game"},         {"Desktop", "Desktop"},    {"Desktop ", "Custom"}, {"Utility", "Utility"},
               {"", "Custom"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(category_text(tool_category_from_text(c.text)), c.shown);
  }
}

TEST(CompleteMapping, DerivesReadPathsFromWriteInKeyOrder) {
  auto mapping = records::read_config_mapping(R"({"write": {"b.model": "model", "a.model": "model", "x.key": "apiKey", "n": "name"}})");
  ASSERT_TRUE(mapping) << mapping.error();
  records::PathsConfig paths;
  paths.config_file = "~/from-paths.json";
  complete_mapping(*mapping, paths);
  ASSERT_TRUE(mapping->read);
  EXPECT_EQ(mapping->read->model, (std::vector<std::string>{"a.model", "b.model"}));
  EXPECT_EQ(mapping->read->api_key, std::vector<std::string>{"x.key"});
  EXPECT_FALSE(mapping->read->base_url);
  EXPECT_EQ(mapping->config_file, "~/from-paths.json");

  auto own = records::read_config_mapping(R"({"configFile": "~/own.json", "read": {"model": ["m"]}, "write": {"z": "model"}})");
  ASSERT_TRUE(own);
  complete_mapping(*own, paths);
  EXPECT_EQ(own->read->model, std::vector<std::string>{"m"});
  EXPECT_EQ(own->config_file, "~/own.json");

  auto nothing = records::read_config_mapping(R"({"write": {"x": "name"}})");
  complete_mapping(*nothing, paths);
  EXPECT_EQ(nothing->read, records::ConfigReadMapping{});  // present, with every list absent
}

}  // namespace
}  // namespace vantreel::services::tools::test
