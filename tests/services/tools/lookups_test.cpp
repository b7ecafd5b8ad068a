#include "services/tools/lookups.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_bin.hpp"
#include "tools_fixture.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::tools::test {
namespace {

using nlohmann::json;

class Lookups : public ToolsFixture {};

TEST_F(Lookups, AnswersByExactIdAndNothingForUnknownOnes) {
  VANTREEL_SKIP_ON_WINDOWS("the definitions name Linux paths only");
  write(home.path() / "b" / "x", "x");
  add_tool("codex", R"({"name": "Codex", "category": "DESKTOP", "command": "codex", "startCommand": "", "launchUri": "",
    "extensionPaths": {}, "configFile": "~/.codex/config.toml",
    "paths": {"linux": ["%VT_NOPE%/a/x", "~/b/x", "/c/y"]}})");
  add_tool("desk", R"({"name": "D", "category": "Desktop", "noModelConfig": true, "startCommand": "desk --go", "extensionPaths": null})");
  add_tool("app", R"({"name": "A", "category": "Desktop App", "command": ""})");

  EXPECT_EQ(get_tool_command("codex"), "codex");
  EXPECT_EQ(get_tool_command("app"), std::nullopt);
  EXPECT_EQ(get_tool_command("Codex"), std::nullopt);
  EXPECT_EQ(get_tool_start_command("codex"), std::nullopt);
  EXPECT_EQ(get_tool_start_command("desk"), "desk --go");
  EXPECT_EQ(get_tool_launch_uri("codex"), "");
  EXPECT_EQ(get_tool_launch_uri("desk"), std::nullopt);
  EXPECT_TRUE(is_vscode_extension("codex"));
  EXPECT_FALSE(is_vscode_extension("desk"));
  EXPECT_TRUE(is_configurable_desktop_app("codex"));
  EXPECT_FALSE(is_configurable_desktop_app("desk"));
  EXPECT_FALSE(is_configurable_desktop_app("app"));
  EXPECT_EQ(find_existing_tool_path("codex"), (home.path() / "b" / "x").string());
  EXPECT_EQ(find_existing_tool_path("desk"), std::nullopt);
  EXPECT_EQ(get_tool_exe_names("codex"), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(get_tool_exe_names("nope").empty());
  auto config = find_tool_config_path("codex");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->second, home.path() / ".codex" / "config.toml");
  EXPECT_EQ(find_tool_config_path("app")->second, std::filesystem::path());
}

TEST_F(Lookups, DefaultPathsAreExpandedSortedAndWithoutOverrides) {
  VANTREEL_SKIP_ON_WINDOWS("the definitions name Linux paths only");
  testing::ScopedEnv local("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local");
  add_tool("zed", R"({"name": "Z", "category": "IDE", "paths": {"linux": ["%LOCALAPPDATA%\\X\\x.exe", "C:/Users/u/AppData/Local/X/x.exe", ""]}})");
  add_tool("aider", R"({"name": "A", "category": "CLI"})");
  add_tool("ab", R"({"name": "AB", "category": "CLI", "paths": {"linux": ["~/ab"]}})");
  add_tool("builtin", R"({"name": "B", "category": "Game", "alwaysInstalled": true})");
  write_overrides(R"({"aider": "/mine"})");
  auto entries = scan_default_tool_paths();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].id, "ab");
  EXPECT_EQ(entries[0].paths, std::vector<std::string>{(home.path() / "ab").string()});
  EXPECT_EQ(entries[1].id, "aider");
  EXPECT_TRUE(entries[1].paths.empty());
  EXPECT_EQ(entries[2].paths, std::vector<std::string>{"C:/Users/u/AppData/Local/X/x.exe"});
}

TEST(SetJsonPointer, CreatesReplacesAndKeeps) {
  struct Case {
    const char* doc;
    const char* path;
    const char* expected;
  } cases[] = {
      {"{}", "a.b", R"({"a":{"b":1}})"},
      {R"({"a":[1,2]})", "a.b", R"({"a":{"b":1}})"},
      {R"({"a":{"c":2}})", "a.b", R"({"a":{"b":1,"c":2}})"},
      {R"({"model":{"x":1}})", "model", R"({"model":1})"},
      {R"({"provider":"x"})", "provider.options.baseURL", R"({"provider":{"options":{"baseURL":1}}})"},
      {"null", "a..b", R"({"a":{"":{"b":1}}})"},
      {"{}", "", R"({"":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.doc) + " @ " + c.path);
    json doc = json::parse(c.doc);
    EXPECT_TRUE(set_json_pointer(doc, c.path, 1));
    EXPECT_EQ(doc, json::parse(c.expected));
  }
  for (const char* other : {"[1]", "\"text\"", "3", "true"}) {
    json doc = json::parse(other);
    EXPECT_FALSE(set_json_pointer(doc, "a", 1));
    EXPECT_EQ(doc, json::parse(other));
  }
}

TEST(NormalizePath, DropsTheExtendedPrefixOnly) {
  VANTREEL_SKIP_ON_WINDOWS("on Windows the path comes back with the system's separator");
  EXPECT_EQ(normalize_path("\\\\?\\C:/Tools/x.exe"), "C:/Tools/x.exe");
  EXPECT_EQ(normalize_path("/home/u/.codex"), "/home/u/.codex");
}

}  // namespace
}  // namespace vantreel::services::tools::test
