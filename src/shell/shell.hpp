#pragma once
// The desktop shell: windows by label, the tray icon with its menu, clipboard, native dialogs,
// the bridge between pages and the back end, and the event loop. Two back ends implement it:
// shell/gtk (GTK 3 + WebKitGTK) and shell/headless (records every operation, for tests).
//
// Every call is made on the event-loop thread, except post(), which any thread may call.
#include "utils/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::shell {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// How a window is declared before it is created (sizes in logical pixels).
struct WindowConfig {
  std::string label;
  std::string url;  // page of the embedded front end, e.g. "index.html"
  std::string title;
  std::uint32_t width = 800;
  std::uint32_t height = 600;
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  bool center = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  // Runs in the page before its own scripts (after the bridge), on every load.
  std::string init_script;
};

// 8-bit RGBA pixels.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct MenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool enabled = true;
  bool separator = false;

  static MenuItem sep() { return MenuItem{"", "", false, true}; }
};

struct TrayConfig {
  std::string id;
  std::optional<Image> icon;
  std::vector<MenuItem> menu;
  std::string tooltip;
  bool menu_on_left_click = false;
};

// Facts of a window that pages may ask about (positions and sizes in physical pixels).
struct WindowFacts {
  std::string title;
  Position inner_position;
  Size outer_size;
  bool fullscreen = false;
  bool focused = false;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool enabled = true;
  bool always_on_top = false;
  std::string theme = "light";  // "light" or "dark"
};

// A monitor of the display (physical pixels); the work area leaves out panels and docks.
struct Monitor {
  std::string name;
  Position position;
  Size size;
  Position work_position;
  Size work_size;
  double scale_factor = 1.0;
};

enum class WindowEventKind { Resized, Moved, CloseRequested, Focused, Blurred, Destroyed };

struct WindowEvent {
  WindowEventKind kind;
  Size size;          // Resized: new inner size in physical pixels
  Position position;  // Moved: new outer position in physical pixels
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

// A call from a page: the request text as the page sent it, the label of the calling window,
// whether the page belongs to the embedded front end, and the way back.
struct BridgeCall {
  std::string window_label;
  bool local_origin = false;
  std::string request_json;
};

// What the application receives from the shell. All run on the event-loop thread.
struct ShellHandlers {
  // Return true to prevent a CloseRequested from closing the window.
  std::function<bool(const std::string& label, const WindowEvent&)> on_window_event;
  std::function<void(const std::string& tray_id, const TrayIconEvent&)> on_tray_icon_event;
  std::function<void(const std::string& item_id)> on_tray_menu_event;
  std::function<void(BridgeCall)> on_bridge_call;
  std::function<void()> on_exit;  // the event loop is about to end
};

// One entry of the dialog's file-type list: its label and the extensions it shows (no dot).
struct FileDialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::vector<FileDialogFilter> filters;  // empty: every file
  std::string default_path;               // where the dialog opens; empty: the shell's choice
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual void set_handlers(ShellHandlers handlers) = 0;

  // Windows.
  virtual Result<void> create_window(const WindowConfig& config) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> set_focus(std::string_view label) = 0;
  virtual Result<void> center(std::string_view label) = 0;
  virtual Result<void> minimize(std::string_view label) = 0;
  virtual Result<void> unminimize(std::string_view label) = 0;
  virtual Result<void> maximize(std::string_view label) = 0;
  virtual Result<void> unmaximize(std::string_view label) = 0;
  virtual Result<void> close(std::string_view label) = 0;    // asks the close handler first
  virtual Result<void> destroy(std::string_view label) = 0;  // closes without asking
  virtual Result<void> start_dragging(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) const = 0;
  virtual Result<bool> is_maximized(std::string_view label) const = 0;
  virtual Result<bool> is_minimized(std::string_view label) const = 0;
  virtual Result<Size> inner_size(std::string_view label) const = 0;          // physical pixels
  virtual Result<Position> outer_position(std::string_view label) const = 0;  // physical pixels
  virtual Result<void> set_inner_size(std::string_view label, Size size) = 0;           // physical
  virtual Result<void> set_logical_size(std::string_view label, double w, double h) = 0;  // logical
  virtual Result<void> set_outer_position(std::string_view label, Position pos) = 0;
  virtual Result<void> set_shadow(std::string_view label, bool on) = 0;
  virtual Result<double> scale_factor(std::string_view label) const = 0;
  virtual Result<WindowFacts> window_facts(std::string_view label) const = 0;
  virtual std::vector<Monitor> monitors() const = 0;  // the primary monitor first
  virtual Result<Position> cursor_position() const = 0;
  virtual Result<void> toggle_devtools(std::string_view label) = 0;

  // Runs a script in the page of a window (answers and events go back this way).
  virtual void eval_script(std::string_view label, std::string script) = 0;

  // Tray.
  virtual Result<void> create_tray(const TrayConfig& config) = 0;
  virtual bool has_tray(std::string_view id) const = 0;
  virtual Result<void> set_tray_menu(std::string_view id, const std::vector<MenuItem>& menu) = 0;
  virtual Result<void> set_tray_icon(std::string_view id, const std::optional<Image>& icon) = 0;
  virtual Result<void> set_tray_tooltip(std::string_view id, std::string_view tooltip) = 0;

  // Clipboard and native dialogs.
  virtual Result<std::string> clipboard_read_text() = 0;
  virtual Result<void> clipboard_write_text(std::string_view text) = 0;
  virtual Result<std::vector<std::filesystem::path>> open_dialog(const FileDialogOptions& options) = 0;
  virtual Result<void> open_with_system(std::string_view path_or_url) = 0;

  // Attaches one of the shell's services to every page: "log", "opener" (links with target
  // "_blank" to http, https, mailto and tel addresses open in the user's default application),
  // "clipboard", "dialog" (alert and confirm become native dialogs).
  virtual Result<void> attach_service(std::string_view name) = 0;

  // Application.
  virtual std::optional<std::filesystem::path> resource_dir() const = 0;
  virtual void post(std::function<void()> task) = 0;  // run on the event-loop thread
  virtual int run() = 0;                               // returns the exit code
  virtual void exit(int code) = 0;
};

}  // namespace vantreel::shell
