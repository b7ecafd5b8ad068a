// The tool commands, end to end through the dispatcher, over the shipped tool definitions.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/groups.hpp"
#include "ipc/dispatcher.hpp"
#include "services/tools/catalogue.hpp"
#include "services/tools/detection.hpp"
#include "support/fake_app.hpp"
#include "support/fake_bin.hpp"
#include "support/fake_registry.hpp"
#include "support/file_bytes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/posix_only.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using vantreel::testing::Answer;
using vantreel::testing::read_all;
using vantreel::testing::write_all;

namespace {

namespace tools = vantreel::services::tools;

class ToolCommandsTest : public ::testing::Test {
 protected:
  vantreel::testing::TempHome home;
  vantreel::testing::FakeBin bin{true};
  vantreel::testing::FakeRegistry registry;
  vantreel::testing::FakeApp app;
  vantreel::ipc::Dispatcher dispatcher{app, app.runtime(), vantreel::commands::register_all_groups};
  fs::path opened_log = home.path() / "opened.log";

  void SetUp() override {
    tools::set_resource_dir(VANTREEL_SOURCE_RESOURCES);
    tools::clear_tool_definitions();
    app.states().manage(std::make_shared<tools::DetectionOptions>(tools::DetectionOptions{&registry, 1000ms}));
    // The desktop opener records each argument on a line of its own.
    bin.add_script("xdg-open", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + opened_log.string() + "'; done");
  }
  void TearDown() override {
    tools::reset_resource_dir();
    tools::clear_tool_definitions();
  }

  struct Reply {
    bool resolved;
    std::string text;
    json value() const { return json::parse(text); }
  };
  Reply call(const std::string& name, json args = json::object()) {
    Answer answer;
    dispatcher.invoke(answer.invocation(name, std::move(args)));
    auto v = answer.wait();
    return {v.resolved, v.json};
  }
  // What the opener was handed, once it has run (it is not waited for).
  std::string opened(std::size_t lines) {
    for (int i = 0; i < 200; ++i) {
      if (fs::exists(opened_log)) {
        auto text = read_all(opened_log);
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
      }
      std::this_thread::sleep_for(10ms);
    }
    return fs::exists(opened_log) ? read_all(opened_log) : "";
  }
};

TEST_F(ToolCommandsTest, ScanListsTheShippedToolsWithWhatIsInstalled) {
  VANTREEL_SKIP_ON_WINDOWS("the fake is a batch file found through PATHEXT (name.CMD); the expected path names a POSIX script");
  bin.add_script("codex", "echo 'codex-cli 0.177.3'");
  bin.add_script("claude", "echo '2.1.358 (Claude Code)'");
  bin.add_script("qwen", "sleep 30");
  fs::create_directories(home.path() / ".claude" / "skills" / "review");
  write_all(home.path() / ".claude" / "settings.json", R"({"env": {"ANTHROPIC_MODEL": "glm-4.6"}})");
  write_all(home.path() / ".codex" / "config.toml", "model = \"gpt-test\"\n");

  auto reply = call("scan_tools");
  ASSERT_TRUE(reply.resolved) << reply.text;
  auto list = reply.value();
  auto defs = tools::load_tool_definitions(false);
  ASSERT_EQ(list.size(), defs.size());
  for (std::size_t i = 0; i < defs.size(); ++i) EXPECT_EQ(list[i]["id"], defs[i].id);

  auto find = [&](const std::string& id) {
    for (const auto& t : list)
      if (t["id"] == id) return t;
    return json();
  };
  auto codex = find("codex");
  EXPECT_EQ(codex["installed"], true);
  EXPECT_EQ(codex["detectedPath"], (bin.dir() / "codex").string());
  EXPECT_EQ(codex["version"], "0.177.3");
  EXPECT_EQ(codex["configPath"], (home.path() / ".codex" / "config.toml").string());
  EXPECT_EQ(codex["activeModel"], "gpt-test");  // through Codex's own reader

  auto claude = find("claudecode");
  EXPECT_EQ(claude["version"], "2.1.358");
  EXPECT_EQ(claude["activeModel"], "glm-4.6");
  EXPECT_EQ(claude["skillsPath"], (home.path() / ".claude" / "skills").string());
  EXPECT_EQ(claude["installedSkillsCount"], 1);

  auto qwen = find("qwencode");
  EXPECT_EQ(qwen["installed"], true);
  EXPECT_FALSE(qwen.contains("version"));

  auto reversi = find("reversi");
  EXPECT_EQ(reversi["installed"], true);
  EXPECT_EQ(reversi["category"], "Game");
  EXPECT_EQ(reversi["detectedPath"], (fs::path(VANTREEL_SOURCE_RESOURCES) / "tools" / "reversi" / "game.html").string());
  EXPECT_EQ(find("cursor")["installed"], false);
}

TEST_F(ToolCommandsTest, InstallIndexIsTheDocumentItself) {
  auto reply = call("get_install_index");
  ASSERT_TRUE(reply.resolved) << reply.text;
  auto index = reply.value();
  ASSERT_TRUE(index.is_object());
  EXPECT_EQ(index["ids"].size(), 23u);
}

TEST_F(ToolCommandsTest, LaunchGameOpensOnceThenBringsItForward) {
  write_all(home.data_dir() / "settings.json", R"({"locale": "ja"})");
  vantreel::testing::LogCapture log;
  auto first = call("launch_game", {{"toolId", "reversi"}, {"launchFile", "game.html"}});
  ASSERT_TRUE(first.resolved) << first.text;
  EXPECT_EQ(first.text, R"({"success":true})");
  ASSERT_EQ(app.page_windows.size(), 1u);
  const auto& w = app.page_windows[0];
  EXPECT_EQ(w.label, "tool-reversi");
  EXPECT_EQ(w.url, "tools/reversi.html");
  EXPECT_EQ(w.title, "Reversi");
  EXPECT_EQ(w.width, 860u);
  EXPECT_EQ(w.height, 680u);
  EXPECT_EQ(w.init_script, "window.__APP_LOCALE__ = \"ja\";");
  EXPECT_TRUE(log.contains("[ToolCommands] Launched reversi in new window"));

  auto again = call("launch_game", {{"toolId", "reversi"}, {"launchFile", "x"}, {"modelConfig", {{"model", "m"}}}});
  EXPECT_EQ(again.text, R"({"success":true})");
  EXPECT_EQ(app.page_windows.size(), 1u);
  EXPECT_EQ(app.presented, std::vector<std::string>{"tool-reversi"});

  app.window_error = "label refused";
  auto refused = call("launch_game", {{"toolId", "translator"}, {"launchFile", "x"}, {"modelConfig", nullptr}});
  EXPECT_FALSE(refused.resolved);
  EXPECT_EQ(refused.value(), "Failed to create window: label refused");
}

TEST_F(ToolCommandsTest, ToolIdsThatWouldLeaveTheirFolderAreRefused) {
  for (std::string id : {std::string(".."), std::string("../../etc"), std::string("a/b"), std::string("/tmp"),
                         std::string("a\\b")}) {  // a NUL is refused with the arguments (DoorRulesTest)
    SCOPED_TRACE(id);
    for (auto [name, args] : {std::pair<const char*, json>{"launch_game", {{"toolId", id}, {"launchFile", "game.html"}}},
                              std::pair<const char*, json>{"seed_builtin_to_user_dir", {{"toolId", id}}}}) {
      auto r = call(name, args);
      EXPECT_FALSE(r.resolved) << name;
      EXPECT_EQ(r.value().get<std::string>().rfind("Invalid tool id: ", 0), 0u) << name << ": " << r.text;
    }
  }
  EXPECT_TRUE(app.page_windows.empty());
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST_F(ToolCommandsTest, SeedReplyIsTheUserCopysFolder) {
  auto r = call("seed_builtin_to_user_dir", {{"toolId", "translator"}});
  ASSERT_TRUE(r.resolved) << r.text;
  EXPECT_EQ(r.value(), (home.data_dir() / "translator").string());
  EXPECT_TRUE(fs::exists(home.data_dir() / "translator" / "game.html"));
  EXPECT_TRUE(fs::exists(home.data_dir() / "translator" / "translator.svg"));
}

TEST_F(ToolCommandsTest, OpenersGetThePathAsOneArgument) {
  VANTREEL_POSIX_ONLY("/bin/sh openers");
  auto odd = home.path() / "my project; rm -rf $HOME" / "launch me.html";
  write_all(odd, "<html>");
  ASSERT_EQ(call("launch_user_project", {{"launcherPath", odd.string()}}).text, "null");
  EXPECT_EQ(opened(1), odd.string() + "\n");
  fs::remove(opened_log);

  EXPECT_EQ(call("launch_user_project", {{"launcherPath", (home.path() / "missing.html").string()}}).text, "null");
  opened(1);
  fs::remove(opened_log);

  auto folder = home.path() / "a b" / "c";
  fs::create_directories(folder);
  vantreel::testing::LogCapture log;
  ASSERT_EQ(call("open_folder", {{"path", (folder / ".." / "c").string()}}).text, "null");
  EXPECT_EQ(opened(1), fs::canonical(folder).string() + "\n");
  EXPECT_TRUE(log.contains("[OpenFolder] Opening: " + fs::canonical(folder).string()));

  auto missing = call("open_folder", {{"path", (home.path() / "nope").string()}});
  EXPECT_FALSE(missing.resolved);
  EXPECT_EQ(missing.value(), "Path does not exist: " + (home.path() / "nope").string());
}

TEST_F(ToolCommandsTest, ApplyUserProjectModelKeepsOtherMembersAndRefusesNonObjects) {
  auto file = home.path() / "p" / "models.json";
  write_all(file, R"({"keep": [1]})");
  auto ok = call("apply_user_project_model",
                 {{"modelsJsonPath", file.string()}, {"modelInfo", {{"model", "m1"}, {"baseUrl", "b1"}, {"apiKey", "sk"}}}});
  ASSERT_TRUE(ok.resolved) << ok.text;
  EXPECT_EQ(ok.text, "null");
  EXPECT_EQ(json::parse(read_all(file)),
            (json{{"anthropicUrl", ""}, {"apiKey", "sk"}, {"baseUrl", "b1"}, {"keep", {1}}, {"modelId", "m1"}}));

  write_all(file, "[\"mine\"]");
  auto refused = call("apply_user_project_model", {{"modelsJsonPath", file.string()}, {"modelInfo", {{"model", "m"}}}});
  EXPECT_FALSE(refused.resolved);
  EXPECT_EQ(read_all(file), "[\"mine\"]");
  EXPECT_FALSE(call("apply_user_project_model", {{"modelsJsonPath", file.string()}}).resolved);
}

TEST_F(ToolCommandsTest, OverrideFileIsSeededOnceThenOpenedAsItIs) {
  VANTREEL_SKIP_ON_WINDOWS("the seeded paths are the Linux defaults");
  vantreel::testing::LogCapture log;
  auto r = call("open_tool_paths_config");
  ASSERT_TRUE(r.resolved) << r.text;
  auto file = home.data_dir() / "tool-paths.json";
  EXPECT_EQ(r.value(), file.string());
  auto text = read_all(file);
  EXPECT_TRUE(text.ends_with("}\n"));
  auto seeded = json::parse(text);
  EXPECT_FALSE(seeded.contains("reversi"));
  ASSERT_TRUE(seeded.contains("codex"));
  EXPECT_EQ(seeded["codex"][0], (home.path() / ".local/bin/codex").string());
  EXPECT_EQ(seeded["geminidesktop"], json::array());
  EXPECT_TRUE(log.contains("[ToolPaths] Seeded pre-filled override file at " + file.string()));
  EXPECT_EQ(opened(1), file.string() + "\n");

  write_all(file, "{not json");
  vantreel::testing::LogCapture second;
  ASSERT_TRUE(call("open_tool_paths_config").resolved);
  EXPECT_EQ(read_all(file), "{not json");
  EXPECT_FALSE(second.contains("[ToolPaths] Seeded pre-filled override file at " + file.string()));
  EXPECT_TRUE(second.contains("[ToolPaths] Opening override file: " + file.string()));

  // One the program cannot read is the user's too: opened, never seeded over.
  fs::permissions(file, fs::perms::none);
  ASSERT_TRUE(call("open_tool_paths_config").resolved);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_all(file), "{not json");
}

}  // namespace
