#include "app/shell_operations.hpp"

#include "bridge_fixture.hpp"
#include "services/agent/session_map.hpp"
#include "services/ssh/ssh_pool.hpp"
#include "support/fake_bin.hpp"

namespace vantreel::app::test {
namespace {

using nlohmann::json;
using ShellOperations = BridgeFixture;
using shell::WindowEvent;
using shell::WindowEventKind;

constexpr const char* kBadFilters =
    "invalid args `filters` for command `plugin:dialog|open`: expected a list of at most 16 {name, extensions} entries, "
    "each with at most 32 extensions of letters and digits";

TEST_F(ShellOperations, ArgumentsAreCheckedByTypeWithTextsThatNameTheKey) {
  struct Case {
    const char* op;
    json args;
    std::string error;
  } cases[] = {
      {"plugin:window|minimize", {{"label", 5}}, "invalid args `label` for command `plugin:window|minimize`: expected a string"},
      {"plugin:window|set_size", {{"width", 10}}, "command plugin:window|set_size missing required key height"},
      {"plugin:window|set_size", {{"width", "10"}, {"height", 10}},
       "invalid args `width` for command `plugin:window|set_size`: expected a number"},
      {"plugin:window|set_size", {{"width", 0}, {"height", 10}},
       "plugin:window|set_size needs a width and height between 1 and 100000"},
      {"plugin:window|set_size", {{"width", 1e9}, {"height", 10}},
       "plugin:window|set_size needs a width and height between 1 and 100000"},
      {"plugin:window|monitor_from_point", {{"x", 1}}, "command plugin:window|monitor_from_point missing required key y"},
      {"plugin:window|minimize", {{"label", "nowhere"}}, "window not found: nowhere"},
      {"plugin:event|listen", {{"event", "a b"}},
       "invalid args `event` for command `plugin:event|listen`: expected an event name of letters, digits, '-', '/', ':' and '_'"},
      {"plugin:event|listen", {{"event", std::string(257, 'a')}},
       "invalid args `event` for command `plugin:event|listen`: expected an event name of letters, digits, '-', '/', ':' and '_'"},
      {"plugin:event|unlisten", {{"event", "x"}, {"eventId", -1}},
       "invalid args `eventId` for command `plugin:event|unlisten`: expected a non-negative integer"},
      {"plugin:event|emit_to", {{"event", "x"}, {"target", "nowhere"}}, "window not found: nowhere"},
      {"plugin:path|join", {{"paths", {"a", 1}}}, "invalid args `paths` for command `plugin:path|join`: expected a list of strings"},
      {"plugin:path|resolve_directory", {{"directory", "nowhere"}}, "the folder nowhere is unknown on this machine"},
      {"plugin:path|resolve_directory", {{"directory", "home"}, {"path", "/etc"}}, "path must be relative to the folder"},
      {"plugin:dialog|open", {{"multiple", "yes"}}, "invalid args `multiple` for command `plugin:dialog|open`: expected a boolean"},
      {"plugin:dialog|open", {{"filters", {{{"name", "Icon"}, {"extensions", {"*.png"}}}}}}, kBadFilters},
      {"plugin:dialog|open", {{"filters", {{{"name", "Icon"}, {"extensions", "png"}}}}}, kBadFilters},
      {"plugin:dialog|open", {{"filters", {{{"extensions", {"png"}}}}}}, kBadFilters},
      {"plugin:dialog|open", {{"filters", json::array({"png"})}}, kBadFilters},
      {"plugin:dialog|open", {{"filters", json(std::vector<json>(17, {{"name", "a"}, {"extensions", {"a"}}}))}}, kBadFilters},
      {"plugin:dialog|open", {{"defaultPath", 5}}, "invalid args `defaultPath` for command `plugin:dialog|open`: expected a string"},
      {"plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 2}, {"height", 1}}, "rgba must hold width x height x 4 bytes"},
      {"plugin:image|new", {{"rgba", {256}}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `plugin:image|new`: expected a list of bytes"},
      {"plugin:image|size", {{"rid", 999}}, "no image with the handle 999"},
      {"plugin:resources|close", {{"rid", 999}}, "no resource with the handle 999"},
      {"plugin:shell|open", {{"path", "javascript:alert(1)"}}, "only http, https, mailto and tel addresses and absolute paths are opened"},
      {"plugin:shell|open", {{"path", "file:///etc/passwd"}}, "only http, https, mailto and tel addresses and absolute paths are opened"},
      {"plugin:shell|open", {{"path", "relative/file"}}, "only http, https, mailto and tel addresses and absolute paths are opened"},
      {"plugin:menu|new", json::object(), "operation plugin:menu|new is not built on this platform"},
      {"plugin:tray|new", json::object(), "operation plugin:tray|new is not built on this platform"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.args.dump());
    auto a = main_call(c.op, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value(), json(c.error));
  }
  EXPECT_EQ(sh.window("main")->size.width, 1400u) << "no refused resize took effect";
  auto not_png = main_call("plugin:image|from_bytes", {{"bytes", {1, 2, 3}}});
  EXPECT_FALSE(not_png.ok);
  EXPECT_TRUE(not_png.value().is_string());
}

TEST_F(ShellOperations, WindowQueriesAnswerForTheNamedWindow) {
  ASSERT_TRUE(sh.create_window(shell::WindowConfig{.label = "tool-reversi", .title = "Reversi", .resizable = false}).ok());
  ASSERT_TRUE(sh.set_outer_position("tool-reversi", {2000, 100}).ok());
  struct Case {
    const char* op;
    json args;
    json value;
  } cases[] = {
      {"plugin:window|title", json::object(), "Vantreel"},
      {"plugin:window|title", {{"label", "tool-reversi"}}, "Reversi"},
      {"plugin:window|is_decorated", json::object(), false},
      {"plugin:window|is_resizable", {{"label", "tool-reversi"}}, false},
      {"plugin:window|is_visible", json::object(), false},
      {"plugin:window|inner_size", json::object(), {{"width", 1400}, {"height", 900}}},
      {"plugin:window|get_all_windows", json::object(), {"main", "tool-reversi"}},
      {"plugin:window|activity_name", json::object(), nullptr},
      {"plugin:window|monitor_from_point", {{"x", 2000}, {"y", 10}}, "headless-1"},
      {"plugin:window|monitor_from_point", {{"x", -5}, {"y", 10}}, nullptr},
      {"plugin:window|current_monitor", json::object(), "headless-0"},
      {"plugin:window|current_monitor", {{"label", "tool-reversi"}}, "headless-1"},
      {"plugin:window|primary_monitor", json::object(), "headless-0"},
      {"plugin:app|identifier", json::object(), "com.vantreel.app"},
      {"plugin:app|supports_multiple_windows", json::object(), true},
      {"plugin:webview|get_all_webviews", json::object(),
       {{{"label", "main"}, {"windowLabel", "main"}}, {{"label", "tool-reversi"}, {"windowLabel", "tool-reversi"}}}},
      {"plugin:webview|webview_size", json::object(), {{"width", 1400}, {"height", 900}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.args.dump());
    auto a = main_call(c.op, c.args);
    ASSERT_TRUE(a.ok) << a.json;
    json v = a.value();
    if (v.is_object() && v.contains("name")) v = v["name"];  // monitors by name
    EXPECT_EQ(v, c.value);
  }
  auto monitors = main_call("plugin:window|available_monitors").value();
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[1]["workArea"]["size"], (json{{"width", 1280}, {"height", 1024}}));

  // Toggling maximises and restores.
  EXPECT_TRUE(main_call("plugin:window|internal_toggle_maximize").ok);
  EXPECT_TRUE(sh.window("main")->maximized);
  EXPECT_TRUE(main_call("plugin:window|internal_toggle_maximize").ok);
  EXPECT_FALSE(sh.window("main")->maximized);
}

TEST_F(ShellOperations, PathsFollowTheEnvironmentAndTheirOwnRules) {
  vantreel::testing::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "conf").string());
  vantreel::testing::ScopedEnv relative("XDG_CACHE_HOME", "relative/cache");  // ignored: not absolute
  vantreel::testing::ScopedEnv download("XDG_DOWNLOAD_DIR", std::nullopt);
  std::string h = home.path().string();
  struct Case {
    const char* op;
    json args;
    json value;
  } cases[] = {
      {"plugin:path|resolve_directory", {{"directory", "home"}}, h},
      {"plugin:path|resolve_directory", {{"directory", "appConfig"}}, h + "/conf/com.vantreel.app"},
      {"plugin:path|resolve_directory", {{"directory", "cache"}}, h + "/.cache"},
      {"plugin:path|resolve_directory", {{"directory", "download"}, {"path", "a/../b"}}, h + "/Downloads/b"},
      {"plugin:path|join", {{"paths", {"a", "", "b/", "../c", "/d"}}}, "a/c/d"},
      {"plugin:path|join", {{"paths", json::array()}}, "."},
      {"plugin:path|resolve", {{"paths", {"/x", "y", "/z", "w/.."}}}, "/z"},
      {"plugin:path|normalize", {{"path", "/a//b/./c/../"}}, "/a/b"},
      {"plugin:path|dirname", {{"path", "/a/b.txt"}}, "/a"},
      {"plugin:path|dirname", {{"path", "b.txt"}}, "."},
      {"plugin:path|dirname", {{"path", "/"}}, "/"},
      {"plugin:path|extname", {{"path", "/a/b.tar.gz"}}, ".gz"},
      {"plugin:path|extname", {{"path", "/a/.profile"}}, ""},
      {"plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, "b"},
      {"plugin:path|basename", {{"path", "/a/.txt"}, {"ext", ".txt"}}, ".txt"},
      {"plugin:path|is_absolute", {{"path", "/a"}}, true},
      {"plugin:path|is_absolute", {{"path", "a"}}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.args.dump());
    auto a = main_call(c.op, c.args);
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.value(), c.value);
  }
}

TEST_F(ShellOperations, APageThatListensToItsCloseRequestDecidesAndOthersCloseAtOnce) {
  ASSERT_TRUE(sh.create_window(shell::WindowConfig{.label = "tool-translator", .visible = true}).ok());
  ASSERT_TRUE(sh.create_window(shell::WindowConfig{.label = "tool-reversi", .visible = true}).ok());
  auto listened = call("tool-translator", "plugin:event|listen", {{"event", "vantreel://close-requested"}});
  ASSERT_TRUE(listened.ok);

  // The listening page is asked; its window stays until the page destroys it.
  EXPECT_TRUE(call("tool-translator", "plugin:window|close").ok);
  sh.run_pending();
  ASSERT_TRUE(sh.has_window("tool-translator"));
  auto scripts = sh.window("tool-translator")->scripts;
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts.back(), R"(window.__VANTREEL_IPC__&&window.__VANTREEL_IPC__.event("vantreel://close-requested",null);)");
  EXPECT_TRUE(call("tool-translator", "plugin:window|destroy").ok);
  EXPECT_FALSE(sh.has_window("tool-translator"));

  // No listener: the close goes through.
  EXPECT_TRUE(call("tool-reversi", "plugin:window|close").ok);
  EXPECT_FALSE(sh.has_window("tool-reversi"));

  // After unlisten, a close request no longer waits for the page.
  ASSERT_TRUE(sh.create_window(shell::WindowConfig{.label = "tool-translator", .visible = true}).ok());
  auto id = call("tool-translator", "plugin:event|listen", {{"event", "vantreel://close-requested"}}).value();
  EXPECT_TRUE(call("tool-translator", "plugin:event|unlisten", {{"event", "vantreel://close-requested"}, {"eventId", id}}).ok);
  EXPECT_FALSE(sh.deliver_window_event("tool-translator", WindowEvent{WindowEventKind::CloseRequested, {}, {}}));
}

TEST_F(ShellOperations, WindowAndPageEventsReachTheirPagesOnly) {
  ASSERT_TRUE(sh.create_window(shell::WindowConfig{.label = "tool-reversi", .visible = true}).ok());
  sh.deliver_window_event("tool-reversi", WindowEvent{WindowEventKind::Resized, {640, 480}, {}});
  sh.run_pending();
  EXPECT_TRUE(sh.window("main")->scripts.empty());
  EXPECT_EQ(sh.window("tool-reversi")->scripts,
            std::vector<std::string>{R"(window.__VANTREEL_IPC__&&window.__VANTREEL_IPC__.event("vantreel://resize",{"width":640,"height":480});)"});

  EXPECT_TRUE(main_call("plugin:event|emit_to", {{"target", "tool-reversi"}, {"event", "score"}, {"payload", {{"n", 3}}}}).ok);
  EXPECT_TRUE(main_call("plugin:event|emit", {{"event", "hello"}}).ok);
  sh.run_pending();
  EXPECT_EQ(sh.window("main")->scripts,
            std::vector<std::string>{R"(window.__VANTREEL_IPC__&&window.__VANTREEL_IPC__.event("hello",null);)"});
  auto tool = sh.window("tool-reversi")->scripts;
  ASSERT_EQ(tool.size(), 3u);
  EXPECT_EQ(tool[1], R"(window.__VANTREEL_IPC__&&window.__VANTREEL_IPC__.event("score",{"n":3});)");
}

TEST_F(ShellOperations, ImagesLiveByHandleUntilClosed) {
  auto made = main_call("plugin:image|new", {{"rgba", {1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  ASSERT_TRUE(made.ok) << made.json;
  json rid = made.value();
  EXPECT_EQ(main_call("plugin:image|size", {{"rid", rid}}).value(), (json{{"width", 2}, {"height", 1}}));
  EXPECT_EQ(main_call("plugin:image|rgba", {{"rid", rid}}).value(), (json{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(main_call("plugin:resources|close", {{"rid", rid}}).ok);
  EXPECT_FALSE(main_call("plugin:resources|close", {{"rid", rid}}).ok);

  // The tray picture, from bytes and from a file (read off the event loop).
  std::vector<int> png(generated::kTrayIconPng, generated::kTrayIconPng + generated::kTrayIconPngSize);
  auto from_bytes = main_call("plugin:image|from_bytes", {{"bytes", png}});
  ASSERT_TRUE(from_bytes.ok) << from_bytes.json;
  EXPECT_EQ(main_call("plugin:image|size", {{"rid", from_bytes.value()}}).value(), (json{{"width", 32}, {"height", 32}}));
  auto file = home.path() / "icon.png";
  ASSERT_TRUE(write_file_atomic(file, std::string(png.begin(), png.end())).ok());
  auto from_path = main_call("plugin:image|from_path", {{"path", file.string()}});
  ASSERT_TRUE(from_path.ok) << from_path.json;
  EXPECT_NE(from_path.value(), from_bytes.value());
}

TEST_F(ShellOperations, TheDialogReceivesItsFileTypesAndStartPath) {
  sh.set_dialog_answer({"/home/u/icon.svg"});
  auto picked = main_call("plugin:dialog|open", {{"filters", {{{"name", "Icon"}, {"extensions", {"ico", "svg", "png"}}}}},
                                                 {"defaultPath", "/home/u/old.png"}});
  ASSERT_TRUE(picked.ok) << picked.json;
  EXPECT_EQ(picked.value(), json("/home/u/icon.svg"));
  auto seen = sh.last_dialog_options();
  ASSERT_TRUE(seen);
  ASSERT_EQ(seen->filters.size(), 1u);
  EXPECT_EQ(seen->filters[0].name, "Icon");
  EXPECT_EQ(seen->filters[0].extensions, (std::vector<std::string>{"ico", "svg", "png"}));
  EXPECT_EQ(seen->default_path, "/home/u/old.png");
}

TEST_F(ShellOperations, TextsLeavingTheShellAreValidUtf8) {
  sh.set_dialog_answer({"/home/u/caf\xE9.txt", "/home/u/ok.txt"});
  EXPECT_EQ(main_call("plugin:dialog|open").value(), json("/home/u/caf\xEF\xBF\xBD.txt"));
  EXPECT_EQ(main_call("plugin:dialog|open", {{"multiple", true}}).value(),
            (json{"/home/u/caf\xEF\xBF\xBD.txt", "/home/u/ok.txt"}));
  sh.set_dialog_answer({});
  EXPECT_EQ(main_call("plugin:dialog|open").json, "null") << "cancelled";
  sh.set_clipboard("bytes \xC3\x28 of another program");
  EXPECT_EQ(main_call("plugin:clipboard|read_text").value(), json("bytes \xEF\xBF\xBD( of another program"));
}

TEST_F(ShellOperations, OpeningWithTheSystemTakesWebMailPhoneAndLocalPaths) {
  for (const char* target : {"https://example.org/a", "HTTP://x", "mailto:a@b.c", "tel:+123", "/tmp/file.txt"}) {
    sh.clear_operations();
    EXPECT_TRUE(main_call("plugin:shell|open", {{"path", target}}).ok) << target;
    EXPECT_EQ(sh.operations(), std::vector<std::string>{std::string("open_with_system ") + target});
  }
}

TEST_F(ShellOperations, TheSharedStatesAreRegisteredOnceAndEmpty) {
  auto& pool = app->states().get<services::ssh::SshClientPool>();
  auto& agents = app->states().get<services::agent::AgentSessionMap>();
  auto& parasites = app->states().get<services::agent::ParasiteSessionMap>();
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_TRUE(agents.sessions.empty());
  EXPECT_TRUE(parasites.sessions.empty());
  EXPECT_EQ(app->states().get<TrayState>().get(), "en");
}

}  // namespace
}  // namespace vantreel::app::test
