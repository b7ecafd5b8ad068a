#include "app/bridge.hpp"
#include "app/capability.hpp"
#include "app_fixture.hpp"

#include <nlohmann/json.hpp>

namespace vantreel::app::test {
namespace {

using Bridge = AppFixture;

struct Answer {
  std::string id;
  bool ok = false;
  std::string json;
  bool seen = false;
};

TEST_F(Bridge, CapabilityCoversMainAndToolWindowsOnly) {
  EXPECT_EQ(granted_operations().size(), 107u);
  struct Case {
    const char* op;
    const char* label;
    bool local;
    bool allowed;
  } cases[] = {
      {"plugin:clipboard|read_text", "main", true, true},
      {"plugin:clipboard|write_text", "main", true, false},
      {"plugin:window|minimize", "tool-translator", true, true},
      {"plugin:window|close", "tool-reversi", true, true},
      {"plugin:window|start_dragging", "tool-", true, true},
      {"plugin:window|minimize", "toolbox", true, false},
      {"plugin:window|minimize", "tools", true, false},
      {"plugin:window|minimize", "Main", true, false},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|set_position", "main", true, false},
      {"plugin:dialog|open", "main", true, true},
      {"plugin:dialog|save", "main", true, false},
      {"plugin:dialog|message", "main", true, false},
      {"plugin:shell|open", "main", true, true},
      {"plugin:shell|execute", "main", true, false},
      {"plugin:window|is_maximized", "main", false, false},  // not from the embedded front end
  };
  for (auto& c : cases) {
    auto r = check_shell_operation(c.op, c.label, c.local);
    EXPECT_EQ(r.ok(), c.allowed) << c.op << " in " << c.label;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), std::string("Command ") + c.op + " not allowed by ACL");
    }
  }
}

class BridgeCalls : public AppFixture {
 protected:
  Answer call(const std::string& label, bool local, const std::string& cmd, nlohmann::json args = nlohmann::json::object()) {
    Answer a;
    nlohmann::json req = {{"id", 7}, {"cmd", cmd}, {"args", args}};
    handle_bridge_request(*app, shell::BridgeCall{label, local, req.dump()}, [&](std::string id, bool ok, std::string json) {
      a = Answer{id, ok, json, true};
    });
    return a;
  }
};

TEST_F(BridgeCalls, ShellOperationsRunOnTheCallingWindowWhenGranted) {
  ASSERT_TRUE(sh.create_window(shell::WindowConfig{.label = "tool-reversi", .visible = true}).ok());
  ASSERT_TRUE(sh.create_window(shell::WindowConfig{.label = "toolbox", .visible = true}).ok());

  auto a = call("tool-reversi", true, "plugin:window|minimize");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.id, "7");
  EXPECT_EQ(a.json, "null");
  EXPECT_TRUE(sh.window("tool-reversi")->minimized);

  a = call("toolbox", true, "plugin:window|minimize");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, "\"Command plugin:window|minimize not allowed by ACL\"");
  EXPECT_FALSE(sh.window("toolbox")->minimized);

  // The title bar's restore: unmaximise, set size, centre.
  ASSERT_TRUE(sh.maximize("main").ok());
  EXPECT_EQ(call("main", true, "plugin:window|is_maximized").json, "true");
  EXPECT_TRUE(call("main", true, "plugin:window|unmaximize").ok);
  EXPECT_TRUE(call("main", true, "plugin:window|set_size", {{"width", 1400}, {"height", 900}}).ok);
  EXPECT_TRUE(call("main", true, "plugin:window|center").ok);
  EXPECT_EQ(call("main", true, "plugin:window|is_maximized").json, "false");
  EXPECT_EQ(call("main", true, "plugin:app|version").json, "\"5.3.7\"");
  EXPECT_EQ(call("main", true, "plugin:app|name").json, "\"Vantreel\"");

  EXPECT_FALSE(call("main", true, "plugin:clipboard|write_text", {{"text", "x"}}).ok);
  EXPECT_EQ(sh.clipboard(), "");
}

TEST_F(BridgeCalls, ProgramCommandsNeedNoGrantButTheEmbeddedOrigin) {
  auto a = call("toolbox", true, "get_settings");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, R"({"locale":null,"themeMode":null,"closeToTray":null,"closeWindowBehaviorSet":null,"displayName":null})");

  a = call("main", false, "get_settings");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, "\"Command get_settings not allowed by ACL\"");

  for (const char* name : {"Get_Settings", "get_settings ", "getSettings"}) {
    a = call("main", true, name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, nlohmann::json(std::string("Command ") + name + " not found").dump());
  }
}

TEST_F(BridgeCalls, MalformedRequestsAreAnsweredWhenTheyCarryAnId) {
  bool answered = false;
  for (const char* text : {"not json", "[]", R"({"cmd":"get_settings"})", R"({"id":"x","cmd":"get_settings"})"}) {
    handle_bridge_request(*app, shell::BridgeCall{"main", true, text}, [&](std::string, bool, std::string) { answered = true; });
    EXPECT_FALSE(answered) << text;
  }
  Answer a;
  handle_bridge_request(*app, shell::BridgeCall{"main", true, R"({"id":3,"cmd":5})"},
                        [&](std::string id, bool ok, std::string json) { a = Answer{id, ok, json, true}; });
  EXPECT_TRUE(a.seen);
  EXPECT_FALSE(a.ok);
}

TEST_F(BridgeCalls, EventsReachEveryWindowAsScripts) {
  ASSERT_TRUE(sh.create_window(shell::WindowConfig{.label = "tool-translator"}).ok());
  app->emit("download-progress", R"({"pct":5})");
  sh.run_pending();
  std::string expected = R"(window.__VANTREEL_IPC__&&window.__VANTREEL_IPC__.event("download-progress",{"pct":5});)";
  EXPECT_EQ(sh.window("main")->scripts, std::vector<std::string>{expected});
  EXPECT_EQ(sh.window("tool-translator")->scripts, std::vector<std::string>{expected});
}

}  // namespace
}  // namespace vantreel::app::test
