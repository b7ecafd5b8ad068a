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
  (void)write_file_atomic(*path, write_window_state(record), kPrivateFileMode);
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

WindowStateSaver::WindowStateSaver(std::chrono::milliseconds interval, Save save)
    : interval_(interval), save_(std::move(save)), thread_([this] { loop(); }) {}

WindowStateSaver::~WindowStateSaver() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void WindowStateSaver::submit(const WindowStateRecord& record) {
  {
    std::lock_guard lock(mu_);
    pending_ = record;
  }
  cv_.notify_all();
}

void WindowStateSaver::flush() {
  std::unique_lock lock(mu_);
  hurry_ = true;
  cv_.notify_all();
  cv_.wait(lock, [&] { return !pending_ && !writing_; });
  hurry_ = false;
}

void WindowStateSaver::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || pending_; });
    if (!pending_) return;  // stopping with nothing left to write
    auto due = last_ + interval_;
    if (!stop_ && !hurry_ && std::chrono::steady_clock::now() < due) {
      cv_.wait_until(lock, due, [&] { return stop_ || hurry_; });
      continue;
    }
    WindowStateRecord record = *pending_;
    pending_.reset();
    writing_ = true;
    lock.unlock();
    save_(record);
    lock.lock();
    writing_ = false;
    last_ = std::chrono::steady_clock::now();
    cv_.notify_all();
  }
}

void on_main_window_event(shell::Shell& sh, std::string_view label, const shell::WindowEvent& ev,
                          WindowStateSaver& saver) {
  if (ev.kind != shell::WindowEventKind::Resized && ev.kind != shell::WindowEventKind::Moved) return;
  auto visible = sh.is_visible(label);
  if (visible && !*visible) return;
  if (auto rec = capture_window_state(sh, label)) saver.submit(*rec);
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
