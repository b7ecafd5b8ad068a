#include "services/agent/tool_catalogue.hpp"

#include <gtest/gtest.h>

#include "helpers.hpp"

namespace vantreel::services::agent {
namespace {

nlohmann::json as_json(const std::vector<ToolDefinition>& tools) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& t : tools) {
    out.push_back({{"name", t.name}, {"description", t.description}, {"parameters", t.parameters}});
  }
  return out;
}

TEST(ToolCatalogue, MatchesTheGoldenCatalogue) {
  std::string golden = test::read_fixture("tool_catalogue.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(as_json(agent_tool_definitions()), nlohmann::json::parse(golden));
  // Built anew, equal every time.
  EXPECT_EQ(as_json(agent_tool_definitions()), as_json(agent_tool_definitions()));
}

TEST(ToolCatalogue, OrderNamesAndDescriptionLengthsInBytes) {
  struct {
    const char* name;
    std::size_t bytes;
    const char* required;  // compact JSON, "" for none
  } expected[] = {
      {"shell_exec", 144, R"(["command"])"},
      {"file_read", 68, R"(["path"])"},
      {"file_write", 80, R"(["path","content"])"},
      {"file_edit", 348, R"(["path","old_string","new_string"])"},
      {"grep", 237, R"(["pattern"])"},
      {"glob", 166, R"(["pattern"])"},
      {"web_fetch", 199, R"(["url"])"},
      {"get_sudo_password", 1038, ""},
      {"deploy_plugin_source", 301, R"(["server_id","plugin_id"])"},
      {"upload_file", 326, R"(["local_path","remote_path","server_id"])"},
      {"download_file", 242, R"(["remote_path","local_path","server_id"])"},
  };
  auto tools = agent_tool_definitions();
  ASSERT_EQ(tools.size(), std::size(expected));
  for (std::size_t i = 0; i < tools.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(tools[i].name, expected[i].name);
    EXPECT_EQ(tools[i].description.size(), expected[i].bytes);
    const auto& schema = tools[i].parameters;
    EXPECT_EQ(schema.at("type"), "object");
    if (*expected[i].required) {
      EXPECT_EQ(schema.at("required").dump(), expected[i].required);
      EXPECT_EQ(schema.size(), 3u);
    } else {
      EXPECT_EQ(schema.dump(), R"({"properties":{"server_id":{"description":"Server ID. Use 'local' (or omit) )"
                               R"(for the local machine, or a remote SSH server ID.","type":"string"}},"type":"object"})");
    }
    for (const auto& [key, prop] : schema.at("properties").items()) {
      EXPECT_EQ(prop.size(), 2u) << key;
      std::string type = prop.at("type");
      EXPECT_EQ(type, key == "port" ? "integer" : key == "case_insensitive" ? "boolean" : "string") << key;
    }
  }
  // Members go out in ascending key order, the required list in its own order.
  EXPECT_EQ(tools[2].parameters.dump().rfind(R"({"properties":{"content":{"description":"Content to write",)", 0), 0u);
  EXPECT_NE(tools[3].parameters.dump().find(R"("properties":{"new_string":)"), std::string::npos);
}

TEST(ToolCatalogue, PlatformLineNamesThisBuild) {
  EXPECT_EQ(platform_hint(), "Local machine: linux (x86_64), Shell: sh, Package manager: apt, dnf, pacman, or zypper");
}

}  // namespace
}  // namespace vantreel::services::agent
