#include "app/main_window.hpp"
#include "app_fixture.hpp"
#include "utils/platform/data_dir.hpp"

namespace vantreel::app::test {
namespace {

using MainWindow = AppFixture;
using shell::WindowEvent;
using shell::WindowEventKind;

std::string saved_text() {
  auto t = read_file(*platform::window_state_path());
  return t ? *t : std::string("(none)");
}

TEST_F(MainWindow, SavesEveryVisibleMoveAndResizeButNotHiddenOrMinimisedOnes) {
  app->attach_main_window_saver(std::chrono::milliseconds(0));
  ASSERT_TRUE(sh.show("main").ok());
  sh.deliver_window_event("main", WindowEvent{WindowEventKind::Moved, {}, {-30, 40}});
  app->flush_window_state();
  EXPECT_EQ(saved_text(),
            "{\n  \"width\": 1400,\n  \"height\": 900,\n  \"x\": -30,\n  \"y\": 40,\n  \"maximized\": false\n}");

  // Minimising reports a tiny size: nothing saved, the last normal size survives.
  sh.deliver_window_event("main", WindowEvent{WindowEventKind::Resized, {160, 28}, {}});
  app->flush_window_state();
  EXPECT_NE(saved_text().find("\"width\": 1400"), std::string::npos);

  ASSERT_TRUE(sh.hide("main").ok());
  sh.deliver_window_event("main", WindowEvent{WindowEventKind::Resized, {1000, 700}, {}});
  app->flush_window_state();
  EXPECT_NE(saved_text().find("\"width\": 1400"), std::string::npos) << "hidden in the tray: nothing written";

  ASSERT_TRUE(sh.show("main").ok());
  ASSERT_TRUE(sh.maximize("main").ok());
  sh.deliver_window_event("main", WindowEvent{WindowEventKind::Resized, {1920, 1050}, {}});
  app->flush_window_state();
  EXPECT_EQ(load_window_state(), (WindowStateRecord{1920, 1050, -30, 40, true}));

  // No temporary file is left beside it.
  std::size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(home.data_dir())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST(WindowStateSaver, ABurstOfMotionWritesAtMostOncePerIntervalAndTheLastStateLands) {
  std::mutex mu;
  std::vector<WindowStateRecord> written;
  {
    WindowStateSaver saver(std::chrono::milliseconds(300), [&](const WindowStateRecord& r) {
      std::lock_guard lock(mu);
      written.push_back(r);
    });
    for (int i = 0; i < 200; ++i) saver.submit(WindowStateRecord{1000, 700, i, i, false});
    saver.flush();
    {
      std::lock_guard lock(mu);
      ASSERT_FALSE(written.empty());
      EXPECT_LE(written.size(), 2u) << "200 motion events, not 200 writes";
      EXPECT_EQ(written.back().x, 199);
    }
    saver.submit(WindowStateRecord{1200, 800, 5, 5, true});
  }  // destroyed within the interval: what was pending is written all the same
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.back(), (WindowStateRecord{1200, 800, 5, 5, true}));
}

TEST_F(MainWindow, FocusEventsAndAnUnknownVisibilityDecideNothingWrongly) {
  app->attach_main_window_saver(std::chrono::milliseconds(0));
  sh.deliver_window_event("main", WindowEvent{WindowEventKind::Focused, {}, {}});
  app->flush_window_state();
  EXPECT_FALSE(std::filesystem::exists(*platform::window_state_path()));
  // When visibility cannot be read the state is saved anyway.
  sh.fail("is_visible");
  sh.deliver_window_event("main", WindowEvent{WindowEventKind::Moved, {}, {5, 6}});
  app->flush_window_state();
  EXPECT_EQ(load_window_state(), (WindowStateRecord{1400, 900, 5, 6, false}));
}

TEST_F(MainWindow, ShowingPathsDifferInUnminimising) {
  ASSERT_TRUE(sh.minimize("main").ok());
  sh.clear_operations();
  ready_main_window(*app);
  EXPECT_EQ(sh.operations(), (std::vector<std::string>{"center main", "show main", "set_focus main"}));
  EXPECT_TRUE(sh.window("main")->minimized) << "readiness never unminimises";

  sh.clear_operations();
  show_main_window(*app);
  EXPECT_EQ(sh.operations(), (std::vector<std::string>{"show main", "unminimize main", "set_focus main"}));
  EXPECT_FALSE(sh.window("main")->minimized);
}

TEST_F(MainWindow, AppReadyCommandShowsTheWindowOnTheEventLoop) {
  std::string answer;
  ipc::Invocation inv{"app_ready", nlohmann::json::object(), [&](std::string j) { answer = j; },
                      [&](std::string j) { answer = "rejected " + j; }};
  ASSERT_TRUE(app->dispatcher().dispatch(std::move(inv)));
  // The command answers from the run time and hands the window calls to the event loop.
  for (int i = 0; i < 50 && !sh.window("main")->visible; ++i) sh.wait_and_run(std::chrono::milliseconds(100));
  EXPECT_TRUE(sh.window("main")->visible);
  EXPECT_TRUE(sh.window("main")->focused);
  for (int i = 0; i < 50 && answer.empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(answer, "null");
}

TEST_F(MainWindow, SecondLaunchBringsBackAWindowHiddenInTheTray) {
  ASSERT_TRUE(sh.minimize("main").ok());
  ::testing::internal::CaptureStdout();
  app->on_second_instance({"vantreel"}, "/home");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[SingleInstance] second launch detected — focusing existing window"), std::string::npos);
  auto w = sh.window("main");
  EXPECT_TRUE(w->visible);
  EXPECT_FALSE(w->minimized);
  EXPECT_TRUE(w->focused);
}

TEST_F(MainWindow, SafetyShowActsOnlyOnAHiddenWindow) {
  ::testing::internal::CaptureStdout();
  safety_show_main_window(*app);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Safety] appReady() not called after 1s — showing main window"), std::string::npos);
  EXPECT_TRUE(sh.window("main")->visible);

  // Already visible (the page was ready in time): nothing happens, nothing is logged.
  sh.clear_operations();
  ::testing::internal::CaptureStdout();
  safety_show_main_window(*app);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(sh.operations(), std::vector<std::string>{"is_visible main"});

  // Visibility unknown: nothing either.
  ASSERT_TRUE(sh.hide("main").ok());
  sh.fail("is_visible");
  safety_show_main_window(*app);
  EXPECT_FALSE(sh.window("main")->visible);
}

TEST_F(MainWindow, SafetyThreadShowsTheWindowAfterItsDelay) {
  app->start_safety_thread(std::chrono::milliseconds(0));
  for (int i = 0; i < 50 && !sh.window("main")->visible; ++i) sh.wait_and_run(std::chrono::milliseconds(100));
  EXPECT_TRUE(sh.window("main")->visible);
  EXPECT_TRUE(sh.window("main")->focused);
}

TEST_F(MainWindow, CloseRequestHidesToTrayOnlyForMainWithTheSettingOn) {
  struct Case {
    const char* label;
    const char* settings;  // nullptr: no file
    bool hidden;           // else closed
  } cases[] = {
      {"main", R"({"closeToTray":true})", true},
      {"main", R"({"closeToTray":false})", false},
      {"main", R"({"locale":"en"})", false},
      {"main", nullptr, false},
      {"main", R"({"closeToTray":"true"})", false},  // not a boolean: default settings
      {"tool-translator", R"({"closeToTray":true})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + (c.settings ? c.settings : "(no file)"));
    std::filesystem::remove(home.data_dir() / "settings.json");
    if (c.settings) write_data_file("settings.json", c.settings);
    shell::HeadlessShell local;
    Application a(local, rt, ctx, [] {});
    a.install_handlers();
    ASSERT_TRUE(local.create_window(shell::WindowConfig{.label = c.label, .visible = true}).ok());
    ASSERT_TRUE(local.create_window(shell::WindowConfig{.label = "other", .visible = true}).ok());
    bool exists = local.deliver_window_event(c.label, WindowEvent{WindowEventKind::CloseRequested, {}, {}});
    EXPECT_EQ(exists, c.hidden);
    if (c.hidden) {
      EXPECT_FALSE(local.window(c.label)->visible);
    }
    EXPECT_FALSE(local.exit_code().has_value()) << "no exit while a window remains";
  }
}

}  // namespace
}  // namespace vantreel::app::test
