#include "shell/headless/headless_shell.hpp"

#include <fmt/format.h>

namespace vantreel::shell {

namespace {
Error no_window(std::string_view label) { return make_error(fmt::format("window not found: {}", label)); }
}  // namespace

HeadlessShell::HeadlessShell() = default;

Result<void> HeadlessShell::record(std::string op, std::string_view arg) const {
  std::lock_guard lock(mu_);
  bool failing = failing_.count(op) > 0;
  ops_.push_back(arg.empty() ? op : op + " " + std::string(arg));
  if (failing) return make_error(op + " failed");
  return {};
}

HeadlessShell::WindowState* HeadlessShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}
const HeadlessShell::WindowState* HeadlessShell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

void HeadlessShell::set_handlers(ShellHandlers handlers) { handlers_ = std::move(handlers); }

Result<void> HeadlessShell::create_window(const WindowConfig& config) {
  if (auto r = record("create_window", config.label); !r) return r;
  WindowState w;
  w.config = config;
  w.visible = config.visible;
  w.size = {config.width, config.height};
  windows_[config.label] = std::move(w);
  return {};
}

bool HeadlessShell::has_window(std::string_view label) const { return find(label) != nullptr; }

std::vector<std::string> HeadlessShell::window_labels() const {
  std::vector<std::string> out;
  for (auto& [k, v] : windows_) out.push_back(k);
  return out;
}

#define HEADLESS_WINDOW_OP(name, body)                     \
  Result<void> HeadlessShell::name(std::string_view label) { \
    if (auto r = record(#name, label); !r) return r;       \
    auto* w = find(label);                                 \
    if (!w) return no_window(label);                       \
    body;                                                  \
    return {};                                             \
  }

HEADLESS_WINDOW_OP(show, w->visible = true)
HEADLESS_WINDOW_OP(hide, w->visible = false; w->focused = false)
HEADLESS_WINDOW_OP(set_focus, w->focused = true)
HEADLESS_WINDOW_OP(center, (void)w)
HEADLESS_WINDOW_OP(minimize, w->minimized = true)
HEADLESS_WINDOW_OP(unminimize, w->minimized = false)
HEADLESS_WINDOW_OP(maximize, w->maximized = true)
HEADLESS_WINDOW_OP(unmaximize, w->maximized = false)
HEADLESS_WINDOW_OP(start_dragging, (void)w)
#undef HEADLESS_WINDOW_OP

Result<void> HeadlessShell::close(std::string_view label) {
  if (auto r = record("close", label); !r) return r;
  if (!find(label)) return no_window(label);
  deliver_window_event(std::string(label), WindowEvent{WindowEventKind::CloseRequested, {}, {}});
  return {};
}

Result<void> HeadlessShell::destroy(std::string_view label) {
  if (auto r = record("destroy", label); !r) return r;
  if (!find(label)) return no_window(label);
  std::string name(label);
  {
    std::lock_guard lock(mu_);
    windows_.erase(windows_.find(label));
  }
  // Unlike a close, destroying the last window does not end the loop here: the test host keeps
  // serving the pages that its browser still shows.
  if (handlers_.on_window_event) handlers_.on_window_event(name, WindowEvent{WindowEventKind::Destroyed, {}, {}});
  return {};
}

Result<bool> HeadlessShell::is_visible(std::string_view label) const {
  if (auto r = record("is_visible", label); !r) return Error{r.error()};
  auto* w = find(label);
  if (!w) return no_window(label);
  return w->visible;
}
Result<bool> HeadlessShell::is_maximized(std::string_view label) const {
  if (auto r = record("is_maximized", label); !r) return Error{r.error()};
  auto* w = find(label);
  if (!w) return no_window(label);
  return w->maximized;
}
Result<bool> HeadlessShell::is_minimized(std::string_view label) const {
  if (auto r = record("is_minimized", label); !r) return Error{r.error()};
  auto* w = find(label);
  if (!w) return no_window(label);
  return w->minimized;
}
Result<Size> HeadlessShell::inner_size(std::string_view label) const {
  if (auto r = record("inner_size", label); !r) return Error{r.error()};
  auto* w = find(label);
  if (!w) return no_window(label);
  return w->size;
}
Result<Position> HeadlessShell::outer_position(std::string_view label) const {
  if (auto r = record("outer_position", label); !r) return Error{r.error()};
  auto* w = find(label);
  if (!w) return no_window(label);
  return w->position;
}
Result<void> HeadlessShell::set_inner_size(std::string_view label, Size size) {
  if (auto r = record("set_inner_size", fmt::format("{} {}x{}", label, size.width, size.height)); !r) return r;
  auto* w = find(label);
  if (!w) return no_window(label);
  w->size = size;
  return {};
}
Result<void> HeadlessShell::set_logical_size(std::string_view label, double wd, double ht) {
  if (auto r = record("set_logical_size", fmt::format("{} {}x{}", label, wd, ht)); !r) return r;
  auto* w = find(label);
  if (!w) return no_window(label);
  w->size = {static_cast<std::uint32_t>(wd), static_cast<std::uint32_t>(ht)};
  return {};
}
Result<void> HeadlessShell::set_outer_position(std::string_view label, Position pos) {
  if (auto r = record("set_outer_position", fmt::format("{} {},{}", label, pos.x, pos.y)); !r) return r;
  auto* w = find(label);
  if (!w) return no_window(label);
  w->position = pos;
  return {};
}
Result<void> HeadlessShell::set_shadow(std::string_view label, bool on) {
  if (auto r = record("set_shadow", fmt::format("{} {}", label, on)); !r) return r;
  auto* w = find(label);
  if (!w) return no_window(label);
  w->shadow = on;
  return {};
}
Result<double> HeadlessShell::scale_factor(std::string_view label) const {
  if (!find(label)) return no_window(label);
  return 1.0;
}

Result<WindowFacts> HeadlessShell::window_facts(std::string_view label) const {
  if (auto r = record("window_facts", label); !r) return Error{r.error()};
  auto* w = find(label);
  if (!w) return no_window(label);
  WindowFacts f;
  f.title = w->config.title;
  f.inner_position = w->position;
  f.outer_size = w->size;
  f.focused = w->focused;
  f.decorated = w->config.decorations;
  f.resizable = w->config.resizable;
  f.maximizable = w->config.maximizable;
  f.minimizable = w->config.minimizable;
  f.closable = w->config.closable;
  return f;
}

std::vector<Monitor> HeadlessShell::monitors() const {
  return {Monitor{"headless-0", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0},
          Monitor{"headless-1", {1920, 0}, {1280, 1024}, {1920, 0}, {1280, 1024}, 1.0}};
}

Result<Position> HeadlessShell::cursor_position() const {
  if (auto r = record("cursor_position", ""); !r) return Error{r.error()};
  return Position{};
}

Result<void> HeadlessShell::toggle_devtools(std::string_view label) {
  if (auto r = record("toggle_devtools", label); !r) return r;
  if (!find(label)) return no_window(label);
  return {};
}

void HeadlessShell::eval_script(std::string_view label, std::string script) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it != windows_.end()) it->second.scripts.push_back(std::move(script));
}

Result<void> HeadlessShell::create_tray(const TrayConfig& config) {
  if (auto r = record("create_tray", config.id); !r) return r;
  trays_[config.id] = config;
  return {};
}
bool HeadlessShell::has_tray(std::string_view id) const { return trays_.find(id) != trays_.end(); }
Result<void> HeadlessShell::set_tray_menu(std::string_view id, const std::vector<MenuItem>& menu) {
  if (auto r = record("set_tray_menu", id); !r) return r;
  auto it = trays_.find(id);
  if (it == trays_.end()) return make_error("tray not found");
  it->second.menu = menu;
  return {};
}
Result<void> HeadlessShell::set_tray_icon(std::string_view id, const std::optional<Image>& icon) {
  if (auto r = record("set_tray_icon", id); !r) return r;
  auto it = trays_.find(id);
  if (it == trays_.end()) return make_error("tray not found");
  it->second.icon = icon;
  return {};
}
Result<void> HeadlessShell::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  if (auto r = record("set_tray_tooltip", id); !r) return r;
  auto it = trays_.find(id);
  if (it == trays_.end()) return make_error("tray not found");
  it->second.tooltip = tooltip;
  return {};
}

Result<std::string> HeadlessShell::clipboard_read_text() {
  if (auto r = record("clipboard_read_text", ""); !r) return Error{r.error()};
  return clipboard_;
}
Result<void> HeadlessShell::clipboard_write_text(std::string_view text) {
  if (auto r = record("clipboard_write_text", ""); !r) return r;
  clipboard_ = text;
  return {};
}
Result<std::vector<std::filesystem::path>> HeadlessShell::open_dialog(const FileDialogOptions& options) {
  if (auto r = record("open_dialog", options.title); !r) return Error{r.error()};
  std::function<std::vector<std::filesystem::path>(const FileDialogOptions&)> answer;
  {
    std::lock_guard lock(mu_);
    last_dialog_ = options;
    answer = dialog_answerer_;
  }
  if (answer) return answer(options);
  return dialog_answer_;
}
Result<void> HeadlessShell::open_with_system(std::string_view path_or_url) {
  return record("open_with_system", path_or_url);
}

Result<void> HeadlessShell::attach_service(std::string_view name) { return record("attach_service", name); }

std::optional<std::filesystem::path> HeadlessShell::resource_dir() const { return resource_dir_; }

void HeadlessShell::post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

std::size_t HeadlessShell::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(tasks_);
  }
  for (auto& t : batch) t();
  return batch.size();
}

std::size_t HeadlessShell::wait_and_run(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return !tasks_.empty(); });
  }
  return run_pending();
}

int HeadlessShell::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !tasks_.empty() || exit_code_.has_value(); });
      if (tasks_.empty() && exit_code_) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
  if (handlers_.on_exit) handlers_.on_exit();
  return *exit_code_;
}

void HeadlessShell::exit(int code) {
  {
    std::lock_guard lock(mu_);
    ops_.push_back(fmt::format("exit {}", code));
    if (!exit_code_) exit_code_ = code;
  }
  cv_.notify_all();
}

std::vector<std::string> HeadlessShell::operations() const {
  std::lock_guard lock(mu_);
  return ops_;
}
void HeadlessShell::clear_operations() {
  std::lock_guard lock(mu_);
  ops_.clear();
}
void HeadlessShell::fail(std::string op) {
  std::lock_guard lock(mu_);
  failing_.insert(std::move(op));
}
void HeadlessShell::set_resource_dir(std::optional<std::filesystem::path> dir) { resource_dir_ = std::move(dir); }
void HeadlessShell::set_dialog_answer(std::vector<std::filesystem::path> paths) { dialog_answer_ = std::move(paths); }
void HeadlessShell::set_dialog_answerer(
    std::function<std::vector<std::filesystem::path>(const FileDialogOptions&)> answer) {
  std::lock_guard lock(mu_);
  dialog_answerer_ = std::move(answer);
}
std::optional<FileDialogOptions> HeadlessShell::last_dialog_options() const {
  std::lock_guard lock(mu_);
  return last_dialog_;
}
void HeadlessShell::set_clipboard(std::string bytes) { clipboard_ = std::move(bytes); }

bool HeadlessShell::deliver_window_event(const std::string& label, const WindowEvent& ev) {
  auto* w = find(label);
  if (!w) return false;
  if (ev.kind == WindowEventKind::Resized) w->size = ev.size;
  if (ev.kind == WindowEventKind::Moved) w->position = ev.position;
  bool prevented = handlers_.on_window_event ? handlers_.on_window_event(label, ev) : false;
  if (ev.kind == WindowEventKind::CloseRequested && !prevented) {
    windows_.erase(windows_.find(label));
    if (windows_.empty()) exit(0);
    return false;
  }
  return find(label) != nullptr;
}

void HeadlessShell::deliver_tray_icon_event(const std::string& id, const TrayIconEvent& ev) {
  if (handlers_.on_tray_icon_event) handlers_.on_tray_icon_event(id, ev);
}
void HeadlessShell::deliver_menu_event(const std::string& item_id) {
  if (handlers_.on_tray_menu_event) handlers_.on_tray_menu_event(item_id);
}
void HeadlessShell::deliver_bridge_call(BridgeCall call) {
  if (handlers_.on_bridge_call) handlers_.on_bridge_call(std::move(call));
}

std::optional<HeadlessShell::WindowState> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto* w = find(label);
  if (!w) return std::nullopt;
  return *w;
}
std::optional<TrayConfig> HeadlessShell::tray(std::string_view id) const {
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return it->second;
}
std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}
std::string HeadlessShell::clipboard() const { return clipboard_; }

}  // namespace vantreel::shell
