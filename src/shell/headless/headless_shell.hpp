#pragma once
// A shell without a screen: keeps window and tray state in memory, records every operation in
// order ("show main", "create_tray main-tray"), and lets a test deliver window, tray, menu and
// bridge events as the desktop would.
#include "shell/shell.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace vantreel::shell {

class HeadlessShell : public Shell {
 public:
  struct WindowState {
    WindowConfig config;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    Size size;
    Position position;
    bool shadow = true;
    std::vector<std::string> scripts;  // every eval_script, in order
  };
  struct TrayStateView {
    TrayConfig config;
  };

  HeadlessShell();

  // Shell.
  void set_handlers(ShellHandlers handlers) override;
  Result<void> create_window(const WindowConfig& config) override;
  bool has_window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> set_focus(std::string_view label) override;
  Result<void> center(std::string_view label) override;
  Result<void> minimize(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> maximize(std::string_view label) override;
  Result<void> unmaximize(std::string_view label) override;
  Result<void> close(std::string_view label) override;
  Result<void> destroy(std::string_view label) override;
  Result<void> start_dragging(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) const override;
  Result<bool> is_maximized(std::string_view label) const override;
  Result<bool> is_minimized(std::string_view label) const override;
  Result<Size> inner_size(std::string_view label) const override;
  Result<Position> outer_position(std::string_view label) const override;
  Result<void> set_inner_size(std::string_view label, Size size) override;
  Result<void> set_logical_size(std::string_view label, double w, double h) override;
  Result<void> set_outer_position(std::string_view label, Position pos) override;
  Result<void> set_shadow(std::string_view label, bool on) override;
  Result<double> scale_factor(std::string_view label) const override;
  Result<WindowFacts> window_facts(std::string_view label) const override;
  std::vector<Monitor> monitors() const override;
  Result<Position> cursor_position() const override;
  Result<void> toggle_devtools(std::string_view label) override;
  void eval_script(std::string_view label, std::string script) override;
  Result<void> create_tray(const TrayConfig& config) override;
  bool has_tray(std::string_view id) const override;
  Result<void> set_tray_menu(std::string_view id, const std::vector<MenuItem>& menu) override;
  Result<void> set_tray_icon(std::string_view id, const std::optional<Image>& icon) override;
  Result<void> set_tray_tooltip(std::string_view id, std::string_view tooltip) override;
  Result<std::string> clipboard_read_text() override;
  Result<void> clipboard_write_text(std::string_view text) override;
  Result<std::vector<std::filesystem::path>> open_dialog(const FileDialogOptions& options) override;
  Result<void> open_with_system(std::string_view path_or_url) override;
  Result<void> attach_service(std::string_view name) override;
  std::optional<std::filesystem::path> resource_dir() const override;
  void post(std::function<void()> task) override;
  int run() override;
  void exit(int code) override;

  // Test side.
  std::vector<std::string> operations() const;
  void clear_operations();
  // Makes every later call of the named operation ("create_tray", "is_visible", ...) fail.
  void fail(std::string op);
  void set_resource_dir(std::optional<std::filesystem::path> dir);
  void set_dialog_answer(std::vector<std::filesystem::path> paths);
  // Answers every later dialog through `answer` instead of the fixed answer.
  void set_dialog_answerer(std::function<std::vector<std::filesystem::path>(const FileDialogOptions&)> answer);
  std::optional<FileDialogOptions> last_dialog_options() const;
  void set_clipboard(std::string bytes);  // as another program would leave it
  // Delivers a window event as the desktop would; a close request that no handler prevents
  // closes the window. Returns whether the window still exists.
  bool deliver_window_event(const std::string& label, const WindowEvent& ev);
  void deliver_tray_icon_event(const std::string& id, const TrayIconEvent& ev);
  void deliver_menu_event(const std::string& item_id);
  void deliver_bridge_call(BridgeCall call);
  // Runs tasks posted so far (from any thread) on the calling thread.
  std::size_t run_pending();
  // Waits until at least one task is posted or the timeout passes, then runs what is there.
  std::size_t wait_and_run(std::chrono::milliseconds timeout);
  std::optional<WindowState> window(std::string_view label) const;
  std::optional<TrayConfig> tray(std::string_view id) const;
  std::optional<int> exit_code() const;
  std::string clipboard() const;

 private:
  Result<void> record(std::string op, std::string_view arg) const;
  WindowState* find(std::string_view label);
  const WindowState* find(std::string_view label) const;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  mutable std::vector<std::string> ops_;
  std::set<std::string> failing_;
  std::map<std::string, WindowState, std::less<>> windows_;
  std::map<std::string, TrayConfig, std::less<>> trays_;
  ShellHandlers handlers_;
  std::optional<std::filesystem::path> resource_dir_;
  std::vector<std::filesystem::path> dialog_answer_;
  std::function<std::vector<std::filesystem::path>(const FileDialogOptions&)> dialog_answerer_;
  std::optional<FileDialogOptions> last_dialog_;
  std::string clipboard_;
  std::optional<int> exit_code_;
};

}  // namespace vantreel::shell
