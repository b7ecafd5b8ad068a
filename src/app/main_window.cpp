#include "app/main_window.hpp"

#include "app/application.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"


namespace vantreel::app {

namespace {
constexpr std::uint32_t kMinSavedWidth = 800;
constexpr std::uint32_t kMinSavedHeight = 600;
}  // namespace

Result<WindowStateRecord> read_window_state(std::string_view text) {
  return records::read_text<WindowStateRecord>(text);
}

std::string write_window_state(const WindowStateRecord& r) { return records::write_pretty(r); }

std::optional<WindowStateRecord> load_window_state() {
  auto path = platform::window_state_path();
  if (!path) return std::nullopt;
  auto text = read_file(*path);
  if (!text) return std::nullopt;
  auto r = read_window_state(*text);
  if (!r) return std::nullopt;
  return *r;
}

void save_window_state(const WindowStateRecord& record) {
  auto path = platform::window_state_path();
  if (!path) return;
  // Written through a temporary file and a rename, so a crash mid-write never leaves a
  // truncated file behind.
  (void)write_file_atomic(*path, write_window_state(record));
}

std::optional<WindowStateRecord> capture_window_state(shell::Shell& sh, std::string_view label) {
  auto size = sh.inner_size(label);
  if (!size) return std::nullopt;
  auto pos = sh.outer_position(label);
  if (!pos) return std::nullopt;
  if (size->width < kMinSavedWidth || size->height < kMinSavedHeight) return std::nullopt;
  auto maximized = sh.is_maximized(label);
  return WindowStateRecord{size->width, size->height, pos->x, pos->y, maximized ? *maximized : false};
}

void apply_window_state(shell::Shell& sh, std::string_view label, const WindowStateRecord& r) {
  (void)sh.set_outer_position(label, {r.x, r.y});
  (void)sh.set_inner_size(label, {std::max(r.width, kMinSavedWidth), std::max(r.height, kMinSavedHeight)});
  if (r.maximized) (void)sh.maximize(label);
}

void on_main_window_event(shell::Shell& sh, std::string_view label, const shell::WindowEvent& ev) {
  if (ev.kind != shell::WindowEventKind::Resized && ev.kind != shell::WindowEventKind::Moved) return;
  auto visible = sh.is_visible(label);
  if (visible && !*visible) return;
  if (auto rec = capture_window_state(sh, label)) save_window_state(*rec);
}

void show_main_window(Application& app) {
  auto& sh = app.shell();
  if (!sh.has_window(kMainLabel)) return;
  (void)sh.show(kMainLabel);
  (void)sh.unminimize(kMainLabel);
  (void)sh.set_focus(kMainLabel);
}

void hide_main_window(Application& app) {
  auto& sh = app.shell();
  if (!sh.has_window(kMainLabel)) return;
  (void)sh.hide(kMainLabel);
}

void ready_main_window(Application& app) {
  auto& sh = app.shell();
  if (!sh.has_window(kMainLabel)) return;
  (void)sh.center(kMainLabel);
  (void)sh.show(kMainLabel);
  (void)sh.set_focus(kMainLabel);
}

void safety_show_main_window(Application& app) {
  auto& sh = app.shell();
  if (!sh.has_window(kMainLabel)) return;
  auto visible = sh.is_visible(kMainLabel);
  if (!visible || *visible) return;
  log::warn("vantreel_core", "[Safety] appReady() not called after 1s — showing main window");
  (void)sh.center(kMainLabel);
  (void)sh.show(kMainLabel);
  (void)sh.set_focus(kMainLabel);
}

}  // namespace vantreel::app
