#pragma once
// The desktop back end of the shell: GTK 3 windows holding a WebKitGTK view each, pages served
// from the embedded asset table through the "vantreel" URI scheme, the script API
// (shell/script_api.hpp) and the bridge through a script message handler, alert and confirm as
// GTK message dialogs, and the tray through AppIndicator (or GtkStatusIcon where it is missing).
#include "shell/shell.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantreel::shell {

struct ServedAsset {
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};
using AssetResolver = std::function<std::optional<ServedAsset>(std::string_view path)>;

inline constexpr std::string_view kAssetScheme = "vantreel";
inline constexpr std::string_view kAssetOrigin = "vantreel://localhost";

class GtkShell : public Shell {
 public:
  // Initialises GTK; false when there is no display to open.
  static bool init();

  explicit GtkShell(AssetResolver assets);
  ~GtkShell() override;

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

  // The icon of every window (the same picture as the tray icon).
  void set_default_icon(const Image& icon);

  // Ends the process behind the window's page, as a crash would (the desktop tests); the window
  // then reloads or shows the failure screen. The page's address as the view has it now.
  Result<void> end_web_process(std::string_view label);
  Result<std::string> page_uri(std::string_view label) const;

  // Writes a PNG of what the window's page shows, then calls done with the outcome.
  void snapshot(std::string_view label, std::filesystem::path png, std::function<void(Result<void>)> done);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantreel::shell
