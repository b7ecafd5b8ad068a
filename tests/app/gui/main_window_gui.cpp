// The desktop build under a real X server (Xvfb): the window opens on the embedded page, the
// page reports readiness through the bridge, and a snapshot shows the page drawn.
#include "app/application.hpp"
#include "app/context.hpp"
#include "app/main_window.hpp"
#include "app/setup.hpp"
#include "app/tray.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <filesystem>
#include <fstream>

namespace vantreel::app {
namespace {

class RecordingApplication : public Application {
 public:
  using Application::Application;
  void app_ready() override {
    ready_calls++;
    Application::app_ready();
  }
  std::atomic<int> ready_calls{0};
};

TEST(MainWindowGui, PageReportsReadyAndIsDrawn) {
  testing::TempHome home;
  ASSERT_TRUE(shell::GtkShell::init()) << "no display; run under xvfb-run";
  auto ctx = build_generated_context();
  store_tray_icon_bytes(std::span(generated::kTrayIconPng, generated::kTrayIconPngSize));
  const auto& assets = *ctx.assets;
  shell::GtkShell sh([&assets](std::string_view path) -> std::optional<shell::ServedAsset> {
    auto s = assets.resolve(path);
    if (!s) return std::nullopt;
    return shell::ServedAsset{std::move(s->bytes), std::move(s->content_type)};
  });
  Runtime rt;
  RecordingApplication app(sh, rt, ctx);
  app.install_handlers();
  ASSERT_TRUE(app.create_windows().ok());
  auto visible_before = sh.is_visible(kMainLabel);
  ASSERT_TRUE(visible_before.ok());
  EXPECT_FALSE(*visible_before) << "the main window is created hidden";

  // A tray icon folder that others may write to (prepared by someone else) is never used.
  std::filesystem::path icons = home.path() / "run" / "vantreel-tray";
  std::filesystem::create_directories(icons);
  std::filesystem::permissions(icons, std::filesystem::perms::all, std::filesystem::perm_options::replace);
  SetupServices services;
  services.safety_delay = std::chrono::minutes(10);  // only the page may show the window here
  ASSERT_TRUE(app_setup(app, services).ok());
  EXPECT_TRUE(std::filesystem::is_empty(icons)) << "no icon file was written into a shared folder";

  const std::filesystem::path artifacts = VANTREEL_ARTIFACT_DIR;
  std::filesystem::create_directories(artifacts);
  const auto png = artifacts / "main-window.png";
  std::filesystem::remove(png);

  Result<void> shot = make_error("no snapshot taken");
  bool timed_out = false;
  // Poll on the loop until the page has called app_ready and the window is shown, give the page
  // a few frames to paint, then take the snapshot and end the loop.
  struct Poll {
    int ticks = 0;
    int shown_at = -1;
  } poll;
  struct Ctx {
    RecordingApplication* app;
    shell::GtkShell* sh;
    Poll* poll;
    Result<void>* shot;
    bool* timed_out;
    std::filesystem::path png;
  } c{&app, &sh, &poll, &shot, &timed_out, png};
  g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Ctx*>(data);
        c->poll->ticks++;
        auto visible = c->sh->is_visible(kMainLabel);
        if (c->app->ready_calls > 0 && visible.ok() && *visible && c->poll->shown_at < 0) c->poll->shown_at = c->poll->ticks;
        if (c->poll->shown_at >= 0 && c->poll->ticks >= c->poll->shown_at + 10) {
          c->sh->snapshot(kMainLabel, c->png, [c](Result<void> r) {
            *c->shot = r;
            c->sh->exit(0);
          });
          return G_SOURCE_REMOVE;
        }
        if (c->poll->ticks > 600) {
          *c->timed_out = true;
          c->sh->exit(1);
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      &c);
  sh.run();

  ASSERT_FALSE(timed_out) << "the page never called app_ready";
  ASSERT_EQ(app.ready_calls, 1);
  ASSERT_TRUE(shot.ok()) << shot.error();
  ASSERT_TRUE(std::filesystem::exists(png));

  // The frame's base colour (of either palette: the theme follows the system) shows in the
  // margin under the page regions: the front end was served from the embedded table and drawn.
  std::ifstream in(png, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto img = decode_png_rgba(bytes);
  ASSERT_TRUE(img.ok()) << img.error();
  EXPECT_GE(img->width, 960u);
  EXPECT_GE(img->height, 600u);
  std::size_t i = (static_cast<std::size_t>(img->height - 6) * img->width + img->width / 2) * 4;
  std::array<int, 3> px{img->rgba[i + 0], img->rgba[i + 1], img->rgba[i + 2]};
  const std::array<int, 3> dark{33, 31, 28}, light{239, 238, 235};
  EXPECT_TRUE(px == dark || px == light) << "found " << px[0] << "," << px[1] << "," << px[2];

  // The page's web process ends (a graphics driver fault in it, say): the window logs it and
  // loads the page again; a second end within a minute shows the failure screen with its Reload.
  // (Here, in the same window: WebKit's scheme handler belongs to the first shell of the process.)
  testing::LogCapture logs;
  auto ready_after = [&](int calls) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.ready_calls < calls && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
    return app.ready_calls >= calls;
  };
  ASSERT_TRUE(sh.end_web_process(kMainLabel).ok());
  ASSERT_TRUE(ready_after(2)) << "the page was not loaded again";
  EXPECT_TRUE(logs.contains("[Shell] The web process of window main was ended; reloading the page"));
  EXPECT_EQ(sh.page_uri(kMainLabel)->find('#'), std::string::npos);
  ASSERT_TRUE(sh.end_web_process(kMainLabel).ok());
  ASSERT_TRUE(ready_after(3)) << "the failure screen did not come";
  EXPECT_TRUE(logs.contains(
      "[Shell] The web process of window main was ended again within a minute; showing the failure screen"));
  auto uri = sh.page_uri(kMainLabel);
  ASSERT_TRUE(uri.ok());
  EXPECT_TRUE(uri->ends_with("#web-process-ended")) << *uri;
}

}  // namespace
}  // namespace vantreel::app
