// start_tool: which way a tool is started, from fake definitions and stub programs on PATH, the
// relaunch throttle, and ending a desktop app's running copies before it restarts.
#include "services/local_llm/start_tool.hpp"
#include "services/local_llm/tool_launcher.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <nlohmann/json.hpp>

#include <thread>

#include "services/tools/catalogue.hpp"
#include "support/fake_bin.hpp"
#include "support/file_bytes.hpp"
#include "support/log_capture.hpp"
#include "support/named_process.hpp"
#include "support/temp_home.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class StartToolTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::FakeBin bin{true};
  Runtime runtime{2, 2};
  fs::path resources = home.path() / "resources";
  fs::path launches = home.path() / "launches.txt";

  StartToolTest() {
    // Every way of starting leaves one line here.
    bin.add_script("x-terminal-emulator", "echo \"terminal $*\" >> '" + launches.string() + "'");
    bin.add_script("xdg-open", "echo \"uri $*\" >> '" + launches.string() + "'");
    bin.add_script("code", "echo code >> '" + launches.string() + "'");
    bin.add_script("stubcli", "exit 0");
    bin.add_script("mytool", "exit 0");
    bin.add_script("codex", "exit 0");
    fs::create_directories(resources / "tools");
    tools::set_resource_dir(resources);
    tools::clear_tool_definitions();
  }
  ~StartToolTest() override {
    tools::reset_resource_dir();
    tools::clear_tool_definitions();
    runtime.stop();
    runtime.join();
  }

  // A definition with this platform's path list and the given extra members.
  void define(const std::string& id, json extra, std::vector<std::string> linux_paths = {}) {
    json def = {{"name", id},        {"category", "CLI Code"}, {"apiProtocol", json::array()},
                {"docs", ""},        {"command", ""},          {"configDir", ""},
                {"configFile", ""},  {"paths", {{"win32", json::array()}, {"linux", linux_paths}}}};
    def.update(extra);
    testing::write_all(resources / "tools" / id / "paths.json", def.dump());
    testing::write_all(resources / "tools" / id / "config.json", R"({"docs":"","format":"json"})");
    tools::clear_tool_definitions();
  }
  // A GUI "application": a script that notes where it was started.
  fs::path app(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    auto exe = folder / name;
    testing::write_all(exe, "#!/bin/sh\necho \"gui $(pwd)\" >> '" + launches.string() + "'\n");
    fs::permissions(exe, fs::perms::owner_all);
    return exe;
  }

  Result<void> start(const std::string& id, std::optional<std::string> command = std::nullopt,
                     StartToolOptions options = {}) {
    return boost::asio::co_spawn(runtime.io(), start_tool(runtime, id, std::move(command), options), boost::asio::use_future)
        .get();
  }
  // The launch line the started program wrote (it runs detached), or empty after 3 s.
  std::string launched() {
    for (int i = 0; i < 300; ++i) {
      auto text = testing::read_all(launches);
      if (!text.empty() && text.back() == '\n') {
        fs::remove(launches);
        return text.substr(0, text.size() - 1);
      }
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }
};

TEST_F(StartToolTest, EachLaunchStepInTurn) {
  VANTREEL_POSIX_ONLY("/bin/sh fake bodies");
  const fs::path apps = home.path() / "apps";
  struct Case {
    std::string id;
    json def;
    std::vector<std::string> paths;
    std::optional<std::string> explicit_command;
    std::string expected;  // the launch line, or the error text
    bool ok = true;
  };
  const Case cases[] = {
      {"t-explicit", {{"startCommand", "stubcli --from-def"}}, {}, "mytool --x", "terminal -e sh -c mytool --x"},
      {"codex", json(nullptr), {}, "mytool", "terminal -e sh -c codex"},  // Codex's own path, not the command
      {"t-explicit-empty", json::object(), {}, "", "terminal -e sh -c "},
      {"t-startcmd", {{"startCommand", "  stubcli --flag"}, {"command", "other"}}, {}, {}, "terminal -e sh -c   stubcli --flag"},
      {"t-startcmd-missing", {{"startCommand", "missingcli run"}, {"command", "stubcli"}}, {}, {}, "terminal -e sh -c stubcli"},
      {"t-store", {{"launchUri", "shell:AppsFolder\\App!App"}}, {"/nonexistent/app"}, {}, "uri shell:AppsFolder\\App!App"},
      {"t-store-exe", {{"launchUri", "shell:AppsFolder\\App!App"}}, {(apps / "one" / "app1").string()}, {},
       "gui " + (apps / "one").string()},
      {"t-apostrophe", json::object(), {(apps / "it's here" / "app2").string()}, {}, "gui " + (apps / "it's here").string()},
      {"t-vscode", {{"extensionPaths", {{"linux", {"~/.vscode/extensions/x"}}}}, {"command", "stubcli"}}, {}, {}, "code"},
      {"t-command-missing", {{"command", "missingcli"}}, {}, {},
       "No executable or command found for tool 't-command-missing'. The tool may be installed but not in PATH.", false},
      {"t-unknown-no-def", json(nullptr), {}, {},
       "No executable or command found for tool 't-unknown-no-def'. The tool may be installed but not in PATH.", false},
  };
  app(apps / "one", "app1");
  app(apps / "it's here", "app2");
  testing::LogCapture logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    if (!c.def.is_null()) define(c.id, c.def, c.paths);
    auto r = start(c.id, c.explicit_command);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(launched(), c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.expected);
    }
  }
  EXPECT_TRUE(logs.contains("[ProcessManager] startCommand base 'missingcli' for tool 't-startcmd-missing' not found in PATH, skipping"));
  EXPECT_TRUE(logs.contains("[ProcessManager] CLI command 'missingcli' for tool 't-command-missing' not found in PATH"));
  EXPECT_TRUE(logs.contains("[ProcessManager] t-store-exe has a directly-launchable exe on disk; preferring it over the Store AUMID"));
  EXPECT_TRUE(logs.contains(
      "[ProcessManager] start_tool called: tool_id=t-explicit, start_command=Some(\"mytool --x\"), "
      "get_tool_start_command=Some(\"stubcli --from-def\"), get_tool_command=None, get_tool_exe_path=None, "
      "is_vscode_extension=false"));
}

// A start whose program is not there, or that has no terminal to run in, is a failure with the
// reason, and nothing is started.
TEST_F(StartToolTest, AMissingProgramOrTerminalIsRefused) {
  VANTREEL_POSIX_ONLY("/bin/sh fake bodies");
  fs::remove(bin.dir() / "codex");
  process_manager().launch_times.clear();  // "codex" was started by the test before
  define("t-missing", {{"command", "stubcli"}});
  define("t-quoted", json::object());
  define("t-no-terminal", json::object());
  struct Case {
    std::string id;
    std::optional<std::string> explicit_command;
    std::string error;
  };
  const Case missing[] = {
      {"codex", std::nullopt, "codex not found on PATH"},
      {"t-missing", "  gonecli --flag x", "gonecli not found on PATH"},
      {"t-quoted", "\"gone tool\" --flag", "gone tool not found on PATH"},
  };
  testing::LogCapture logs;
  for (const auto& c : missing) {
    SCOPED_TRACE(c.id);
    auto r = start(c.id, c.explicit_command);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(logs.contains("[ProcessManager] 'codex' for tool 'codex' not found in PATH"));

  fs::remove(bin.dir() / "x-terminal-emulator");
  auto r = start("t-no-terminal", "stubcli --flag");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No terminal was found to start it in: run \"stubcli --flag\" in a terminal");
  EXPECT_FALSE(fs::exists(launches)) << "something was started";  // refused before any spawn
}

TEST_F(StartToolTest, TheSameToolWaitsThreeSecondsEvenAfterAFailure) {
  VANTREEL_POSIX_ONLY("/bin/sh fake bodies");
  define("t-throttle", {{"command", "missingcli"}});
  define("t-other", {{"command", "stubcli"}});
  EXPECT_FALSE(start("t-throttle"));  // nothing to start: still counts
  auto again = start("t-throttle");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Please wait before launching again");
  EXPECT_TRUE(start("t-other"));  // another tool is not held up
  EXPECT_EQ(launched(), "terminal -e sh -c stubcli");
}

TEST_F(StartToolTest, ADesktopAppIsEndedBeforeItRestarts) {
  VANTREEL_POSIX_ONLY("a /bin/sh desktop app and Linux tool paths");
  const fs::path apps = home.path() / "apps";
  auto exe = app(apps, "vt-desk-app");
  define("t-desktop", {{"category", "Desktop"}}, {exe.string()});
  define("t-desktop-fixed", {{"category", "desktop"}, {"noModelConfig", true}}, {(apps / "vt-fixed-app").string()});
  fs::create_directories(home.path() / "running");
  auto running = testing::start_named_sleep(home.path() / "running", "vt-desk-app");
  auto fixed = testing::start_named_sleep(home.path() / "running", "vt-fixed-app");
  std::this_thread::sleep_for(50ms);

  testing::LogCapture logs;
  ASSERT_TRUE(start("t-desktop", std::nullopt, {.restart_wait = 50ms}));
  EXPECT_TRUE(running.wait_for(5s).has_value()) << "the running copy was not ended";
  EXPECT_EQ(launched(), "gui " + apps.string());
  EXPECT_TRUE(logs.contains("[ProcessManager] killed running instances of t-desktop ([\"vt-desk-app\"]) for kill+restart"));

  app(apps, "vt-fixed-app");
  ASSERT_TRUE(start("t-desktop-fixed"));
  EXPECT_EQ(launched(), "gui " + apps.string());
  EXPECT_FALSE(fixed.try_wait().has_value()) << "an app without a model configuration is left running";
}

}  // namespace
}  // namespace vantreel::services::local_llm
