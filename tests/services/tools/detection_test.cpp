#include "services/tools/detection.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "services/tools/catalogue.hpp"
#include "support/fake_bin.hpp"
#include "support/fake_registry.hpp"
#include "support/log_capture.hpp"
#include "tools_fixture.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::tools::test {
namespace {

using namespace std::chrono_literals;
using platform::UninstallEntry;
using platform::UninstallRoot;
using testing::LogCapture;

class Detection : public ToolsFixture {
 protected:
  testing::FakeBin bin{true};
  testing::FakeRegistry registry;
  DetectionOptions options{&registry, 400ms};

  ToolDefinition def(const std::string& id, std::string_view paths_json, std::string_view mapping = "{}") {
    add_tool(id, paths_json, mapping);
    clear_tool_definitions();
    auto found = find_tool_definition(id);
    EXPECT_TRUE(found) << id;
    return found.value_or(ToolDefinition{});
  }
  bool logged(const LogCapture& log, std::string_view part) {
    for (const auto& m : log.messages())
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST_F(Detection, NotInstalledKeepsOnlyTheDefinitionsFields) {
  auto info = detect_tool(def("ghost", R"({"name": "Ghost", "category": "AgentOS", "command": "ghost", "docs": "https://d",
    "apiProtocol": [], "version": "9.9", "noModelConfig": false, "launchUri": "", "names": {"zh": "鬼"}})"), options);
  EXPECT_EQ(records::write_compact(info),
            R"({"id":"ghost","name":"Ghost","category":"Agents","official":true,"installed":false,"version":"9.9",)"
            R"("installedSkillsCount":0,"website":"https://d","names":{"zh":"鬼"},"command":"ghost","launchUri":""})");
}

TEST_F(Detection, CommandOnPathWithVersionSkillsConfigAndMappedModel) {
  VANTREEL_SKIP_ON_WINDOWS("the fake is a batch file found through PATHEXT (name.CMD); the expected path names a POSIX script");
  auto exe = bin.add_script("mytool", "echo 'mytool v3.2.1'");
  for (const char* s : {"one", "two", ".hidden"}) std::filesystem::create_directories(home.path() / ".mytool/skills" / s);
  write(home.path() / ".mytool/settings.json", R"({"env": {"MODEL": "glm-4.6", "URL": "http://x"}})");
  auto info = detect_tool(def("mytool", R"({"name": "My Tool", "category": "CLI", "command": "mytool",
      "configFile": "~/.mytool/settings.json", "skillsPath": {"linux": ["~/.mytool/nothing", "~/.mytool/skills"]}})",
                              R"({"write": {"env.MODEL": "model", "env.URL": "baseUrl"}})"),
                          options);
  EXPECT_TRUE(info.installed);
  EXPECT_EQ(info.detected_path, exe.string());
  EXPECT_EQ(info.version, "3.2.1");
  EXPECT_EQ(info.config_path, (home.path() / ".mytool/settings.json").string());
  EXPECT_EQ(info.skills_path, (home.path() / ".mytool/skills").string());
  EXPECT_EQ(info.installed_skills_count, 2u);
  EXPECT_EQ(info.active_model, "glm-4.6");
}

TEST_F(Detection, HangingProbeIsKilledAndTheRegistryVersionUsed) {
  VANTREEL_POSIX_ONLY("a /bin/sh body (sleep)");
  bin.add_script("stuck", "sleep 30");
  registry.add(UninstallRoot::CurrentUser, UninstallEntry{"k", "Stuck", std::nullopt, std::nullopt, std::nullopt, "7.0.1"});
  LogCapture log;
  auto start = std::chrono::steady_clock::now();
  auto info = detect_tool(def("stuck", R"({"name": "Stuck", "category": "CLI", "command": "stuck",
      "installHints": {"windowsDisplayNames": ["stuck"]}})"), options);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // the body sleeps 30 s
  EXPECT_TRUE(info.installed);
  EXPECT_EQ(info.version, "7.0.1");
  EXPECT_TRUE(log.contains("[platform] Version check timed out for 'stuck' (>400ms)"));
}

TEST_F(Detection, RequireConfigFileAndConfigFolderRules) {
  VANTREEL_SKIP_ON_WINDOWS("the expected paths are written with \"/\" joins");
  bin.add_script("needy", "echo 1.0.0");
  std::filesystem::create_directories(home.path() / ".needy");
  write(home.path() / "own" / "needy", "x");
  {
    LogCapture log;
    auto info = detect_tool(def("a", R"({"name": "Needy", "category": "CLI", "command": "needy", "requireConfigFile": true,
        "configFile": "~/.needy/config.json", "paths": {"linux": ["~/own/needy"]}})"), options);
    EXPECT_FALSE(info.installed);  // the known location needs the configuration file too
    EXPECT_TRUE(log.contains("[Needy] Command found in PATH but config file missing"));
  }
  {
    LogCapture log;
    auto info = detect_tool(def("b", R"({"name": "Needy", "category": "CLI", "command": "needy", "requireConfigFile": true,
        "configFile": "~/.needy/config.json", "detectByConfigDir": true, "configDir": "~/.needy"})"), options);
    EXPECT_TRUE(info.installed);
    EXPECT_EQ(info.detected_path, (home.path() / ".needy").string());
    EXPECT_TRUE(logged(log, "Config directory found: "));
  }
  {
    LogCapture log;
    auto info = detect_tool(def("c", R"({"name": "Stale", "category": "IDE", "detectByConfigDir": true, "configDir": "~/.gone",
        "configDirAlt": "~/.needy", "paths": {"linux": ["~/nowhere/app"]}})"), options);
    EXPECT_FALSE(info.installed);
    EXPECT_TRUE(logged(log, "exists but no executable / install-hint match found — app likely uninstalled (stale config), skipping"));
  }
}

TEST_F(Detection, EnvVarExtensionAndPythonModule) {
  VANTREEL_SKIP_ON_WINDOWS("the expected paths are written with \"/\" joins");
  write(home.path() / "opt/tool/bin", "x");
  testing::ScopedEnv env("VT_TOOL_HOME", "~/opt/tool");
  EXPECT_EQ(detect_tool(def("env", R"({"name": "E", "category": "IDE", "envVar": "VT_TOOL_HOME"})"), options).detected_path,
            (home.path() / "opt/tool").string());

  std::filesystem::create_directories(home.path() / ".editor/extensions/acme.helper-1.2.0");
  auto ext = detect_tool(def("ext", R"({"name": "X", "category": "IDE", "extensionPaths": {"linux": ["~/.editor/extensions/acme.helper*"]}})"),
                         options);
  EXPECT_EQ(ext.detected_path, (home.path() / ".editor/extensions/acme.helper-1.2.0").string());

  bin.add_script("python", "[ \"$2\" = present ] && echo 'present 0.3.0'");
  EXPECT_EQ(detect_tool(def("py", R"({"name": "P", "category": "CLI", "pythonModule": "present"})"), options).detected_path,
            "python -m present");
  EXPECT_FALSE(detect_tool(def("py2", R"({"name": "P", "category": "CLI", "pythonModule": "absent"})"), options).installed);
}

TEST_F(Detection, BuiltInToolsPointAtTheirLaunchFile) {
  add_tool("game", R"({"name": "Game", "category": "Game", "alwaysInstalled": true, "launchFile": "game.html", "version": "1.0.0"})");
  add_tool("bare", R"({"name": "Bare", "category": "Game", "alwaysInstalled": true, "launchFile": "game.html"})");
  write(tools_dir / "game" / "game.html", "<html>");
  auto game = detect_tool(*find_tool_definition("game"), options);
  EXPECT_TRUE(game.installed);
  EXPECT_EQ(game.detected_path, (tools_dir / "game" / "game.html").string());
  EXPECT_EQ(game.version, "1.0.0");
  EXPECT_EQ(detect_tool(*find_tool_definition("bare"), options).detected_path, (tools_dir / "bare").string());
}

}  // namespace
}  // namespace vantreel::services::tools::test
