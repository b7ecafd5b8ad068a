#include "app/tray.hpp"

#include "app/application.hpp"
#include "app/main_window.hpp"
#include "utils/log.hpp"


#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vantreel::app {

namespace {
std::atomic<const unsigned char*> g_icon_data{nullptr};
std::atomic<std::size_t> g_icon_size{0};
std::once_flag g_icon_once;

[[noreturn]] void fatal(const char* message) {
  log::error("vantreel_core", message);
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}
}  // namespace

bool store_tray_icon_bytes(std::span<const unsigned char> png) {
  bool stored = false;
  std::call_once(g_icon_once, [&] {
    g_icon_size.store(png.size());
    g_icon_data.store(png.data());
    stored = true;
  });
  return stored;
}

std::span<const unsigned char> tray_icon_bytes() {
  const unsigned char* d = g_icon_data.load();
  if (!d) return {};
  return {d, g_icon_size.load()};
}

shell::Image decode_tray_icon() {
  auto bytes = tray_icon_bytes();
  if (bytes.empty()) fatal("tray icon bytes not registered — run() must be called first");
  auto img = decode_png_rgba(bytes);
  if (!img) fatal("Failed to decode tray-icon.png");
  return std::move(*img);
}

std::string tray_menu_text(std::string_view lang, std::string_view key) {
  if (lang == "zh-Hans") return key == "show" ? "显示 Vantreel" : "退出";
  return key == "show" ? "Show Vantreel" : "Quit";
}

std::vector<shell::MenuItem> tray_menu(std::string_view lang) {
  return {
      {"brand", std::string(kProductName), false, false},
      shell::MenuItem::sep(),
      {"show", tray_menu_text(lang, "show"), true, false},
      shell::MenuItem::sep(),
      {"quit", tray_menu_text(lang, "quit"), true, false},
  };
}

void on_tray_menu_event(Application& app, const std::string& item_id) {
  if (item_id == "show") show_main_window(app);
  else if (item_id == "quit") app.shell().exit(0);
}

void on_tray_icon_event(Application& app, const shell::TrayIconEvent& ev) {
  if (ev.kind != shell::TrayIconEvent::Kind::Click || ev.button != shell::MouseButton::Left ||
      ev.state != shell::ButtonState::Up)
    return;
  auto& sh = app.shell();
  if (!sh.has_window(kMainLabel)) {
    show_main_window(app);
    return;
  }
  auto visible = sh.is_visible(kMainLabel);
  if (visible && *visible) hide_main_window(app);
  else show_main_window(app);
}

void rebuild_tray_menu(Application& app) {
  std::string lang;
  {
    std::lock_guard lock(app.tray_state().mu);
    lang = app.tray_state().lang;
  }
  auto& sh = app.shell();
  if (!sh.has_tray(kTrayId)) {
    log::warn("vantreel_core", "[Tray] Cannot find tray icon 'main-tray'");
    return;
  }
  (void)sh.set_tray_menu(kTrayId, tray_menu(lang));
  (void)sh.set_tray_icon(kTrayId, decode_tray_icon());
  (void)sh.set_tray_tooltip(kTrayId, kProductName);
  log::infof("vantreel_core", "[Tray] Menu rebuilt: locale={}", lang);
}

}  // namespace vantreel::app
