// The desktop shell under a real X server (Xvfb) with a real window manager (openbox, started
// here): pages drive their windows through the shell's script API — maximise, restore, resize,
// drag by the title bar, minimise, a close request the page first refuses — receive resize and
// close-request events, answer a native confirm dialog, and a tool window closes itself.
// Screenshots of each stage land in the artifacts folder.
#include "app/application.hpp"
#include "app/context.hpp"
#include "app/setup.hpp"
#include "app/tray.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "support/temp_home.hpp"
#include "utils/fs.hpp"
#include "utils/platform/process.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

namespace vantreel::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const fs::path kArtifacts = VANTREEL_ARTIFACT_DIR;
const fs::path kPages = VANTREEL_GUI_PAGES;

// Records what the test pages report (events named "gui-test").
class RecordingApplication : public Application {
 public:
  using Application::Application;
  void emit_to_pages(const std::optional<std::string>& target, std::string_view event, std::string payload) override {
    if (event == "gui-test") reports.push_back(json::parse(payload, nullptr, false));
    Application::emit_to_pages(target, event, std::move(payload));
  }
  bool reported(std::string_view step) const {
    for (auto& r : reports)
      if (r.is_object() && r.value("step", "") == step) return true;
    return false;
  }
  json last(std::string_view step) const {
    for (auto it = reports.rbegin(); it != reports.rend(); ++it)
      if (it->is_object() && it->value("step", "") == step) return (*it)["detail"];
    return nullptr;
  }
  std::vector<json> reports;
};

bool flag(const Result<bool>& r, bool fallback) { return r.ok() ? r.value() : fallback; }

// Runs the event loop until cond holds or the time is up.
bool pump_until(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void pump_for(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  pump_until([&] { return std::chrono::steady_clock::now() > until; });
}

// The whole screen, window manager included.
void screenshot(const std::string& name) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!pb) return;
  gdk_pixbuf_save(pb, (kArtifacts / (name + ".png")).c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
}

struct WindowManager {
  std::optional<platform::Child> child;
  bool start() {
    platform::SpawnOptions o;
    o.program = "openbox";
    o.args = {"--sm-disable"};
    o.stdout_mode = platform::Stdio::Null;
    o.stderr_mode = platform::Stdio::Null;
    auto c = platform::Child::spawn(o);
    if (!c) return false;
    child.emplace(std::move(*c));
    // Ready once it has claimed the screen.
    for (int i = 0; i < 200; ++i) {
      platform::SpawnOptions q;
      q.program = "xprop";
      q.args = {"-root", "_NET_SUPPORTING_WM_CHECK"};
      auto out = platform::run_process(q, platform::RunLimits{std::chrono::seconds(5)});
      if (out && out->stdout_data.find("window id") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  ~WindowManager() {
    if (child) child->kill_tree(std::chrono::seconds(5));
  }
};

// Presses the left button at (x, y), moves by (dx, dy) and releases, as a user's hand would.
std::optional<platform::Child> drag_pointer(int x, int y, int dx, int dy) {
  platform::SpawnOptions o;
  o.program = "xdotool";
  o.args = {"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.3", "mousedown", "1", "sleep", "0.5"};
  for (int i = 1; i <= 10; ++i) {
    for (const auto& a : {std::string("mousemove_relative"), std::string("--"), std::to_string(dx / 10),
                          std::to_string(dy / 10), std::string("sleep"), std::string("0.05")})
      o.args.push_back(a);
  }
  for (const char* a : {"sleep", "0.3", "mouseup", "1"}) o.args.emplace_back(a);
  o.stdout_mode = platform::Stdio::Null;
  o.stderr_mode = platform::Stdio::Null;
  auto c = platform::Child::spawn(o);
  if (!c) return std::nullopt;
  return std::move(*c);
}

std::optional<shell::ServedAsset> serve_page(std::string_view path) {
  std::string p(path);
  while (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (p.find("..") != std::string::npos) return std::nullopt;
  auto text = read_file(kPages / p);
  if (!text) return std::nullopt;
  return shell::ServedAsset{std::vector<std::uint8_t>(text->begin(), text->end()), "text/html"};
}

TEST(ShellGui, PagesDriveTheirWindowsThroughTheScriptApi) {
  if (::access("/usr/bin/openbox", X_OK) != 0 || ::access("/usr/bin/xdotool", X_OK) != 0)
    GTEST_SKIP() << "openbox and xdotool are not installed (scripts/setup installs them)";
  testing::TempHome home;
  ASSERT_TRUE(shell::GtkShell::init()) << "no display; run under xvfb-run";
  fs::create_directories(kArtifacts);
  WindowManager wm;
  ASSERT_TRUE(wm.start()) << "openbox did not take the screen";

  auto ctx = build_generated_context();
  ctx.windows[0].url = "main.html";
  ctx.windows[0].visible = true;
  store_tray_icon_bytes(std::span(generated::kTrayIconPng, generated::kTrayIconPngSize));
  shell::GtkShell sh(serve_page);
  Runtime rt;
  RecordingApplication app(sh, rt, ctx);
  app.install_handlers();
  ASSERT_TRUE(app.create_windows().ok());
  // An icon file of an earlier run waits in the tray's own folder.
  fs::path icons = home.path() / "run" / "vantreel-tray";
  fs::create_directories(icons);
  fs::permissions(icons, fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_TRUE(write_file_atomic(icons / "main-tray-7.png", "old").ok());
  SetupServices services;
  services.safety_delay = std::chrono::minutes(10);
  ASSERT_TRUE(app_setup(app, services).ok());
  {
    // The tray's icon file is in the owner-only folder; the old one is gone.
    std::vector<std::string> files;
    for (auto& e : fs::directory_iterator(icons)) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"main-tray-1.png"});
    EXPECT_EQ(fs::status(icons).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  auto run = [&](const std::string& label, const std::string& script) { sh.eval_script(label, script); };
  const std::string self = "window.__VANTREEL__.window.getCurrentWindow()";

  ASSERT_TRUE(pump_until([&] { return app.reported("ready"); })) << "the page never found the script API";
  EXPECT_EQ(app.last("ready"), (json{{"label", "main"}, {"version", "5.3.7"}, {"transport", "webkit"}}));
  pump_for(std::chrono::milliseconds(1500));  // the first paint
  screenshot("shell-1-shown");

  // Maximise and restore; each change of size reaches the page as a resize event.
  run("main", self + ".maximize()");
  ASSERT_TRUE(pump_until([&] { return flag(sh.is_maximized("main"), false); })) << "never maximised";
  ASSERT_TRUE(pump_until([&] {
    auto d = app.last("resized");
    return d.is_object() && d.value("width", 0) > 1400;
  })) << "no resize event for the maximised window";
  pump_for(std::chrono::milliseconds(300));
  screenshot("shell-2-maximised");
  run("main", self + ".unmaximize().then(() => " + self + ".setSize({width: 1000, height: 700})).then(() => " + self +
                  ".center()).then(() => window.__VANTREEL__.event.emit('gui-test', {step: 'restored'}))");
  ASSERT_TRUE(pump_until([&] { return app.reported("restored"); }));
  ASSERT_TRUE(pump_until([&] {
    auto d = app.last("resized");
    return d.is_object() && d.value("width", 0) == 1000 && d.value("height", 0) == 700;
  })) << "the restore never reached 1000 x 700";
  EXPECT_FALSE(flag(sh.is_maximized("main"), true));

  // Drag by the title bar: the page starts the window manager's move on the press.
  pump_for(std::chrono::milliseconds(300));
  auto before = sh.outer_position("main");
  ASSERT_TRUE(before.ok());
  auto hand = drag_pointer(before->x + 300, before->y + 20, 150, 100);
  ASSERT_TRUE(hand.has_value());
  bool moved = pump_until([&] {
    auto now = sh.outer_position("main");
    return now.ok() && now->x - before->x >= 100 && now->y - before->y >= 60;
  });
  (void)hand->wait_for(std::chrono::seconds(10));
  pump_for(std::chrono::milliseconds(300));
  screenshot("shell-3-dragged");
  auto after = sh.outer_position("main");
  std::fprintf(stderr, "dragged from %d,%d to %d,%d\n", before->x, before->y, after->x, after->y);
  EXPECT_TRUE(moved) << "from " << before->x << "," << before->y << " to " << after->x << "," << after->y;

  // A native confirm dialog answers the page.
  std::string dialog_text;
  struct Answerer {
    std::string* text;
  } answerer{&dialog_text};
  guint timer = g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto* a = static_cast<Answerer*>(data);
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next) {
          if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
          gchar* text = nullptr;
          g_object_get(l->data, "text", &text, nullptr);
          *a->text = text ? text : "";
          g_free(text);
          screenshot("shell-4-confirm");
          gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
        }
        g_list_free(tops);
        return G_SOURCE_CONTINUE;
      },
      &answerer);
  run("main", "window.askConfirm()");
  EXPECT_TRUE(pump_until([&] { return app.reported("confirmed"); })) << "confirm never returned";
  g_source_remove(timer);
  EXPECT_EQ(dialog_text, "Go on?");
  EXPECT_EQ(app.last("confirmed"), true);

  // Minimise and bring back.
  run("main", self + ".minimize()");
  EXPECT_TRUE(pump_until([&] { return flag(sh.is_minimized("main"), false); })) << "never minimised";
  run("main", self + ".unminimize()");
  EXPECT_TRUE(pump_until([&] { return !flag(sh.is_minimized("main"), true); })) << "never came back";

  // A tool window: no program commands, but it minimises and closes itself.
  ASSERT_TRUE(sh.create_window(shell::WindowConfig{.label = "tool-test", .url = "tool.html", .title = "Tool",
                                                   .width = 480, .height = 360, .decorations = false})
                  .ok());
  ASSERT_TRUE(pump_until([&] { return app.reported("tool-ready"); }));
  pump_for(std::chrono::milliseconds(300));
  screenshot("shell-5-tool-window");
  run("tool-test", "window.closeSelf()");
  EXPECT_TRUE(pump_until([&] { return !sh.has_window("tool-test"); })) << "the tool window is still there";
  EXPECT_EQ(app.last("tool-command"), "Command get_settings not allowed by ACL");

  // Closing the main window: the page's handler refuses once, then lets it go.
  run("main", self + ".close()");
  ASSERT_TRUE(pump_until([&] { return app.reported("close-requested"); }));
  pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(sh.has_window("main")) << "the page prevented the close";
  EXPECT_EQ(app.last("close-requested"), false);
  run("main", "window.allowClose = true; " + self + ".close()");
  // The last window going ends the event loop.
  g_timeout_add_seconds(20, [](gpointer p) -> gboolean { static_cast<shell::GtkShell*>(p)->exit(3); return G_SOURCE_REMOVE; }, &sh);
  int code = sh.run();
  EXPECT_EQ(code, 0) << "the window never closed";
  EXPECT_FALSE(sh.has_window("main"));
}

}  // namespace
}  // namespace vantreel::app
