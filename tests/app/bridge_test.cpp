#include "app/bridge.hpp"
#include "app/capability.hpp"
#include "bridge_fixture.hpp"
#include "ipc/command_table.hpp"
#include "utils/platform/data_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

namespace vantreel::app::test {
namespace {

TEST(Capability, CoversMainAndToolWindowsOnly) {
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

using BridgeCalls = BridgeFixture;

TEST_F(BridgeCalls, ShellOperationsRunOnTheCallingWindowWhenGranted) {
  ASSERT_TRUE(sh.create_window(shell::WindowConfig{.label = "tool-reversi", .visible = true}).ok());
  ASSERT_TRUE(sh.create_window(shell::WindowConfig{.label = "toolbox", .visible = true}).ok());

  auto a = call("tool-reversi", "plugin:window|minimize");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.id, "7");
  EXPECT_EQ(a.json, "null");
  EXPECT_TRUE(sh.window("tool-reversi")->minimized);

  a = call("toolbox", "plugin:window|minimize");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, "\"Command plugin:window|minimize not allowed by ACL\"");
  EXPECT_FALSE(sh.window("toolbox")->minimized);

  // The title bar's restore: unmaximise, set size, centre.
  ASSERT_TRUE(sh.maximize("main").ok());
  EXPECT_EQ(main_call("plugin:window|is_maximized").json, "true");
  EXPECT_TRUE(main_call("plugin:window|unmaximize").ok);
  EXPECT_TRUE(main_call("plugin:window|set_size", {{"width", 1400}, {"height", 900}}).ok);
  EXPECT_TRUE(main_call("plugin:window|center").ok);
  EXPECT_EQ(main_call("plugin:window|is_maximized").json, "false");
  EXPECT_EQ(main_call("plugin:app|version").json, "\"5.3.7\"");
  EXPECT_EQ(main_call("plugin:app|name").json, "\"Vantreel\"");

  EXPECT_FALSE(main_call("plugin:clipboard|write_text", {{"text", "x"}}).ok);
  EXPECT_EQ(sh.clipboard(), "");
}

TEST_F(BridgeCalls, ProgramCommandsNeedNoGrantButTheEmbeddedOriginAndNoToolWindow) {
  ASSERT_TRUE(sh.create_window(shell::WindowConfig{.label = "tool-translator", .visible = true}).ok());
  auto a = call("toolbox", "get_settings");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.json, R"({"locale":null,"themeMode":null,"closeToTray":null,"closeWindowBehaviorSet":null,"displayName":null})");

  a = call("main", "get_settings", nlohmann::json::object(), false);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, "\"Command get_settings not allowed by ACL\"");

  // A tool page reaches its own window, but no program command, least of all the secrets.
  for (const char* cmd : {"decrypt_secret", "get_settings", "app_ready"}) {
    a = call("tool-translator", cmd, {{"encrypted", "x"}});
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_EQ(a.json, nlohmann::json(std::string("Command ") + cmd + " not allowed by ACL").dump());
  }
  EXPECT_TRUE(call("tool-translator", "plugin:window|close").ok);

  for (const char* name : {"Get_Settings", "get_settings ", "getSettings"}) {
    a = call("main", name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, nlohmann::json(std::string("Command ") + name + " not found").dump());
  }
}

// Every command and every granted operation, called with arguments that are not an object, or
// whose members have the wrong types: each is answered once, with the id of its call, and the
// host keeps answering afterwards.
TEST_F(BridgeCalls, IllTypedCallsOfEveryCommandAndOperationAreAnsweredOnce) {
  ASSERT_TRUE(sh.create_window(shell::WindowConfig{.label = "tool-x", .visible = true}).ok());
  const nlohmann::json not_objects[] = {nlohmann::json::array({1}), "text", 5, true};
  const nlohmann::json wrong_members = {
      {"label", 5},         {"width", "wide"},    {"height", nullptr}, {"x", "a"},          {"y", {1}},
      {"path", {"a"}},      {"paths", "a"},       {"event", "bad name!"}, {"eventId", -1},  {"target", 3},
      {"payload", {{"deep", {1, 2}}}}, {"rid", -4}, {"rgba", {300}},   {"bytes", "x"},     {"directory", 7},
      {"title", 1},         {"multiple", "yes"},  {"ext", 2},          {"id", "x"},         {"internalId", 5},
      {"sourcePath", 5},    {"settings", 5},      {"lines", "x"},      {"input", {}},       {"plaintext", 5},
      {"encrypted", 5},     {"updates", 5},       {"lang", 5},         {"request", 5},      {"serverKey", 5},
      {"agentId", 5},       {"toolId", 5},        {"dir", 5},          {"modelPath", 5},    {"repo", 5},
      {"files", 5},         {"version", 5},       {"prompt", 5},       {"family", 5},       {"launcherPath", 5}};

  std::vector<std::string> names;
  for (const auto& c : ipc::command_table()) names.emplace_back(c.name);
  for (auto op : granted_operations()) names.emplace_back(op);
  int answered = 0;
  for (const auto& name : names) {
    for (const auto& args : not_objects) {
      SCOPED_TRACE(name + " " + args.dump());
      auto a = call("main", name, args);
      EXPECT_EQ(a.count, 1);
      EXPECT_EQ(a.id, "7");
      EXPECT_FALSE(a.ok);
      EXPECT_NE(a.json.find("expected an object of named arguments"), std::string::npos) << a.json;
      answered += a.count;
    }
    SCOPED_TRACE(name + " with ill-typed members");
    // The tool window is the one acted on, so that main stays for the calls after it.
    auto a = call("tool-x", name, wrong_members);
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.id, "7");
    EXPECT_FALSE(a.value().is_discarded()) << "the answer is JSON: " << a.json;
    answered += a.count;
  }
  EXPECT_EQ(answered, static_cast<int>(names.size() * 5));
  EXPECT_EQ(main_call("plugin:app|version").json, "\"5.3.7\"") << "the host still answers";
}

TEST_F(BridgeCalls, HostileFramesAreAnsweredWithTheirIdAndNeverEndTheProgram) {
  struct Case {
    const char* what;
    std::string frame;
    std::string answer;  // the rejection's JSON text; empty: nothing to answer to
  } cases[] = {
      {"nested 100,000 deep", R"({"id":5,"cmd":"get_settings","args":{"a":)" + std::string(100000, '[') +
                                  std::string(100000, ']') + "}}",
       R"("the request is nested deeper than 128 levels")"},
      {"half an emoji in a name", R"({"id":6,"cmd":"get_\ud83d"})", "\"Command get_\xEF\xBF\xBD not found\""},
      {"cut off", R"({"id":8,"cmd":"get_settings","args":{)", R"("the request is not valid JSON")"},
      {"a command that is no text", R"({"id":9,"cmd":{"a":1}})", R"("the request names no command")"},
      {"no id at all", R"({"cmd":"get_settings"})", ""},
      {"garbage", "\x01\xFF{", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = frame("main", c.frame, true, c.answer.empty() ? std::chrono::milliseconds(50) : std::chrono::seconds(10));
    if (c.answer.empty()) {
      EXPECT_EQ(a.count, 0);
      continue;
    }
    EXPECT_EQ(a.count, 1);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, c.answer);
  }
  EXPECT_TRUE(main_call("get_settings").ok);
}

TEST_F(BridgeCalls, AnAsyncCallIsNotHeldBehindTheEventLoop) {
  // Nothing runs the event loop here: an async command still answers from the run time.
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> got;
  handle_bridge_request(*app, shell::BridgeCall{"main", true, R"({"id":1,"cmd":"encrypt_secret","args":{"plaintext":"x"}})"},
                        [&](std::string, bool ok, std::string json) {
                          std::lock_guard lock(mu);
                          got = (ok ? "ok " : "failed ") + json;
                          cv.notify_all();
                        });
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return got.has_value(); }));
}

TEST_F(BridgeCalls, AnAvatarFromASlowFileDoesNotBlockTheEventLoop) {
  // A named pipe nobody writes to: reading it never ends.
  auto fifo = home.path() / "slow.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> avatar_answered{false};
  handle_bridge_request(*app, shell::BridgeCall{"main", true, nlohmann::json{{"id", 1}, {"cmd", "set_avatar"}, {"args", {{"sourcePath", fifo.string()}}}}.dump()},
                        [&](std::string, bool, std::string) { avatar_answered = true; });
  // Meanwhile the window and other commands answer.
  EXPECT_TRUE(main_call("get_settings").ok);
  EXPECT_TRUE(main_call("plugin:window|is_visible").ok);
  // Should the pipe ever be read again, release the reader so that the test ends (the pipe is
  // refused as not a regular file, so normally nobody reads it).
  int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
  for (int i = 0; i < 500 && !avatar_answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(avatar_answered);
}

// A host whose dispatcher and shell throw: the calls are still answered, once each.
class ThrowingHost : public BridgeHost {
 public:
  struct ThrowingShell : shell::HeadlessShell {
    Result<void> minimize(std::string_view) override { throw std::runtime_error("the shell broke"); }
  };
  shell::Shell& shell() override { return sh; }
  PageRegistry& pages() override { return reg; }
  std::string_view app_name() const override { return "Vantreel"; }
  std::string_view app_version() const override { return "5.3.7"; }
  std::string_view app_identifier() const override { return "com.vantreel.app"; }
  void emit_to_pages(const std::optional<std::string>&, std::string_view, std::string) override {}
  bool is_async_command(std::string_view) const override { return false; }
  void invoke_command(std::string, nlohmann::json, std::function<void(bool, std::string)>) override { throw 42; }
  void run_on_ui(std::function<void()> task) override { task(); }
  void run_blocking(std::function<void()> task) override { task(); }
  ThrowingShell sh;
  PageRegistry reg;
};

TEST(BridgeFailures, WhateverAHandlerThrowsIsAnsweredAsAFailure) {
  ThrowingHost host;
  ASSERT_TRUE(host.sh.create_window(shell::WindowConfig{.label = "main"}).ok());
  struct Case {
    const char* frame;
    const char* answer;
  } cases[] = {
      {R"({"id":1,"cmd":"get_settings"})", R"("the call failed")"},
      {R"({"id":2,"cmd":"plugin:window|minimize"})", R"("the shell broke")"},
  };
  for (auto& c : cases) {
    std::vector<std::string> answers;
    handle_bridge_request(host, shell::BridgeCall{"main", true, c.frame},
                          [&](std::string id, bool ok, std::string json) { answers.push_back(id + (ok ? " ok " : " failed ") + json); });
    ASSERT_EQ(answers.size(), 1u) << c.frame;
    EXPECT_EQ(answers[0].substr(answers[0].find(' ') + 1), std::string("failed ") + c.answer);
  }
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
