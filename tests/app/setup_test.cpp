#include "app/main_window.hpp"
#include "app_fixture.hpp"
#include "utils/platform/data_dir.hpp"

namespace vantreel::app::test {
namespace {

using SetupStep = AppFixture;

TEST_F(SetupStep, RunsItsStepsInOrderAndLeavesTheWindowHidden) {
  sh.set_resource_dir("/opt/vantreel/resources");
  ASSERT_TRUE(app_setup(*app, services()).ok());
  auto ops = sh.operations();

  // The stale server goes first, then the proxy, then the log, before any shell service.
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0], "cleanup@0");
  EXPECT_EQ(marks[1], "proxy@0");
  EXPECT_EQ(marks[2], "log@0");
  EXPECT_EQ(resource_dirs, std::vector<std::filesystem::path>{"/opt/vantreel/resources"});

  std::vector<std::string> order = {"attach_service log", "attach_service opener", "attach_service clipboard",
                                    "attach_service dialog", "create_tray main-tray", "set_shadow main false"};
  for (std::size_t i = 1; i < order.size(); ++i)
    EXPECT_LT(index_of(ops, order[i - 1]), index_of(ops, order[i])) << order[i - 1] << " before " << order[i];
  EXPECT_EQ(index_of(ops, "show main"), ops.size() + 1000) << "nothing shows the window during set-up";
  EXPECT_FALSE(sh.window("main")->visible);

  auto tray = sh.tray("main-tray");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Vantreel");
  EXPECT_FALSE(tray->menu_on_left_click);
  ASSERT_TRUE(tray->icon);
  EXPECT_EQ(tray->icon->width, 32u);
  EXPECT_EQ(tray->icon->rgba.size(), 32u * 32u * 4u);
}

TEST_F(SetupStep, TrayLanguageComesFromTheSettings) {
  struct Case {
    const char* settings;  // nullptr: no file
    const char* lang;
    const char* show;
    const char* quit;
  } cases[] = {
      {nullptr, "en", "Show Vantreel", "Quit"},
      {R"({"locale":"zh-Hans"})", "zh-Hans", "显示 Vantreel", "退出"},
      {R"({"locale":"zh-Hant"})", "zh-Hant", "Show Vantreel", "Quit"},
      {R"({"locale":"ja","locale":"zh-Hans"})", "en", "Show Vantreel", "Quit"},  // refused: duplicate key
      {"{broken", "en", "Show Vantreel", "Quit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings ? c.settings : "(no file)");
    std::filesystem::remove(home.data_dir() / "settings.json");
    if (c.settings) write_data_file("settings.json", c.settings);
    shell::HeadlessShell local;
    Application a(local, rt, ctx, [] {});
    a.install_handlers();
    ASSERT_TRUE(a.create_windows().ok());
    ASSERT_TRUE(app_setup(a, services()).ok());
    auto menu = local.tray("main-tray")->menu;
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(menu[0].id, "brand");
    EXPECT_EQ(menu[0].text, "Vantreel");
    EXPECT_FALSE(menu[0].enabled);
    EXPECT_TRUE(menu[1].separator);
    EXPECT_EQ(menu[2].text, c.show);
    EXPECT_TRUE(menu[3].separator);
    EXPECT_EQ(menu[4].text, c.quit);
    std::lock_guard lock(a.tray_state().mu);
    EXPECT_EQ(a.tray_state().lang, c.lang);
  }
}

TEST_F(SetupStep, FailsWhenTheTrayCannotBeCreated) {
  sh.fail("create_tray");
  auto r = app_setup(*app, services());
  EXPECT_FALSE(r.ok());
}

TEST_F(SetupStep, WarnsWhenTheResourceFolderIsUnknown) {
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(app_setup(*app, services()).ok());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Setup] Could not resolve resource_dir"), std::string::npos);
  EXPECT_TRUE(resource_dirs.empty());
}

TEST_F(SetupStep, RestoresTheSavedStateWithItsMinimumSizeBeforeTheWindowIsShown) {
  write_data_file("window-state.json", R"({"width":640,"height":480,"x":-1200,"y":20,"maximized":true})");
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(app_setup(*app, services()).ok());
  std::string out = ::testing::internal::GetCapturedStdout();
  // The log shows the record as stored; the window gets at least 800 by 600.
  EXPECT_NE(out.find("[WindowState] Restored 640x480 at (-1200,20) maximized=true"), std::string::npos) << out;
  auto ops = sh.operations();
  std::size_t pos = index_of(ops, "set_outer_position main -1200,20");
  std::size_t size = index_of(ops, "set_inner_size main 800x600");
  std::size_t max = index_of(ops, "maximize main");
  EXPECT_LT(pos, size);
  EXPECT_LT(size, max);
  EXPECT_LT(max, ops.size());
  EXPECT_FALSE(sh.window("main")->visible);
}

TEST_F(SetupStep, IgnoresABrokenWindowStateFile) {
  for (const char* text : {R"({"width":1280,"height":800,"x":1})", R"({"width":-1,"height":800,"x":1,"y":2,"maximized":false})", "[1280, 800]", ""}) {
    SCOPED_TRACE(text);
    write_data_file("window-state.json", text);
    EXPECT_FALSE(load_window_state().has_value());
  }
  write_data_file("window-state.json", "[1280, 800, 10, 20, false]");
  EXPECT_EQ(load_window_state(), (WindowStateRecord{1280, 800, 10, 20, false}));
}

}  // namespace
}  // namespace vantreel::app::test
