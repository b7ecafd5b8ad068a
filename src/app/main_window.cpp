#include "app/main_window.hpp"

#include "app/application.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace vantreel::app {

namespace {
constexpr std::uint32_t kMinSavedWidth = 800;
constexpr std::uint32_t kMinSavedHeight = 600;
}  // namespace

Result<WindowStateRecord> read_window_state(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return make_error("invalid JSON");
  WindowStateRecord r;
  auto int_field = [&](const nlohmann::json& v, std::int64_t lo, std::int64_t hi, std::int64_t& out) -> bool {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(hi)) return false;
      out = static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
      out = v.get<std::int64_t>();
    } else {
      return false;
    }
    return out >= lo && out <= hi;
  };
  std::int64_t w, h, x, y;
  bool m;
  constexpr std::int64_t kU32 = std::numeric_limits<std::uint32_t>::max();
  constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
  if (j.is_array()) {
    if (j.size() != 5) return make_error("invalid length");
    if (!int_field(j[0], 0, kU32, w) || !int_field(j[1], 0, kU32, h) || !int_field(j[2], kI32Min, kI32Max, x) ||
        !int_field(j[3], kI32Min, kI32Max, y) || !j[4].is_boolean())
      return make_error("invalid type");
    m = j[4].get<bool>();
  } else if (j.is_object()) {
    for (const char* key : {"width", "height", "x", "y", "maximized"})
      if (!j.contains(key)) return make_error(std::string("missing field `") + key + "`");
    if (!int_field(j["width"], 0, kU32, w) || !int_field(j["height"], 0, kU32, h) ||
        !int_field(j["x"], kI32Min, kI32Max, x) || !int_field(j["y"], kI32Min, kI32Max, y) ||
        !j["maximized"].is_boolean())
      return make_error("invalid type");
    m = j["maximized"].get<bool>();
  } else {
    return make_error("invalid type");
  }
  r.width = static_cast<std::uint32_t>(w);
  r.height = static_cast<std::uint32_t>(h);
  r.x = static_cast<std::int32_t>(x);
  r.y = static_cast<std::int32_t>(y);
  r.maximized = m;
  return r;
}

std::string write_window_state(const WindowStateRecord& r) {
  nlohmann::ordered_json j;
  j["width"] = r.width;
  j["height"] = r.height;
  j["x"] = r.x;
  j["y"] = r.y;
  j["maximized"] = r.maximized;
  return j.dump(2);
}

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
