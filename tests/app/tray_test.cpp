#include "app/main_window.hpp"
#include "app_fixture.hpp"
#include "commands/settings_commands.hpp"

namespace vantreel::app::test {
namespace {

using Tray = AppFixture;
using shell::ButtonState;
using shell::MouseButton;
using shell::TrayIconEvent;
namespace sc = commands::settings_commands;

TEST(TrayText, OnlySimplifiedChineseIsTranslated) {
  struct Case {
    const char* lang;
    const char* show;
    const char* quit;
  } cases[] = {{"zh-Hans", "显示 Vantreel", "退出"}, {"en", "Show Vantreel", "Quit"}, {"zh-Hant", "Show Vantreel", "Quit"},
               {"ja", "Show Vantreel", "Quit"},      {"zh-hans", "Show Vantreel", "Quit"}, {"", "Show Vantreel", "Quit"}};
  for (auto& c : cases) {
    EXPECT_EQ(tray_menu_text(c.lang, "show"), c.show) << c.lang;
    EXPECT_EQ(tray_menu_text(c.lang, "quit"), c.quit) << c.lang;
  }
}

TEST_F(Tray, LeftReleaseTogglesTheWindowOtherClicksDoNothing) {
  ASSERT_TRUE(app_setup(*app, services()).ok());
  const TrayIconEvent left_up{TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Up};
  const TrayIconEvent ignored[] = {
      {TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Down},
      {TrayIconEvent::Kind::Click, MouseButton::Right, ButtonState::Up},
      {TrayIconEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up},
      {TrayIconEvent::Kind::Enter, MouseButton::Left, ButtonState::Up},
  };
  for (auto& ev : ignored) sh.deliver_tray_icon_event("main-tray", ev);
  EXPECT_FALSE(sh.window("main")->visible);

  ASSERT_TRUE(sh.minimize("main").ok());
  sh.deliver_tray_icon_event("main-tray", left_up);
  EXPECT_TRUE(sh.window("main")->visible);
  EXPECT_FALSE(sh.window("main")->minimized);
  EXPECT_TRUE(sh.window("main")->focused);
  sh.deliver_tray_icon_event("main-tray", left_up);
  EXPECT_FALSE(sh.window("main")->visible);
}

TEST_F(Tray, MenuShowsAndQuitsWithCleanupOnce) {
  ASSERT_TRUE(app_setup(*app, services()).ok());
  sh.deliver_menu_event("brand");
  sh.deliver_menu_event("unknown");
  EXPECT_FALSE(sh.window("main")->visible);
  sh.deliver_menu_event("show");
  EXPECT_TRUE(sh.window("main")->visible);
  sh.deliver_menu_event("quit");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(sh.run(), 0);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(exit_cleanups, 1);
  EXPECT_NE(out.find("[App] Exit: cleaned up llama-server"), std::string::npos);
}

TEST_F(Tray, SavingANewLanguageRebuildsTheMenuOnce) {
  ASSERT_TRUE(app_setup(*app, services()).ok());
  sc::AppSettings s;
  s.locale = "zh-Hans";
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(sc::save_settings(s, *app).ok());
  ASSERT_TRUE(sc::save_settings(s, *app).ok());
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Tray] Menu rebuilt: locale=zh-Hans"), std::string::npos);
  EXPECT_EQ(out.find("[Tray]"), out.rfind("[Tray]")) << "the second identical save rebuilds nothing";
  EXPECT_EQ(sh.tray("main-tray")->menu[2].text, "显示 Vantreel");
  EXPECT_EQ(sh.tray("main-tray")->menu[4].text, "退出");

  // No language: the tray is left alone.
  sh.clear_operations();
  ASSERT_TRUE(sc::save_settings(sc::AppSettings{}, *app).ok());
  EXPECT_TRUE(sh.operations().empty());
  std::lock_guard lock(app->tray_state().mu);
  EXPECT_EQ(app->tray_state().lang, "zh-Hans");
}

TEST_F(Tray, RebuildWithoutATrayOnlyWarns) {
  ::testing::internal::CaptureStdout();
  rebuild_tray_menu(*app);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Tray] Cannot find tray icon 'main-tray'"), std::string::npos);
}

}  // namespace
}  // namespace vantreel::app::test
