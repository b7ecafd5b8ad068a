#include "app/capability.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantreel::app {

namespace {
constexpr std::string_view kGranted[] = {
    // Application information (8)
    "plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:app|bundle_type",
    "plugin:app|shell_version", "plugin:app|supports_multiple_windows", "plugin:app|register_listener",
    "plugin:app|remove_listener",
    // Events (4)
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // Images (5)
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba", "plugin:image|size",
    // Menus (22)
    "plugin:menu|new", "plugin:menu|create_default", "plugin:menu|append", "plugin:menu|prepend", "plugin:menu|insert",
    "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|items", "plugin:menu|get", "plugin:menu|popup",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|text", "plugin:menu|set_text", "plugin:menu|is_enabled",
    "plugin:menu|set_enabled", "plugin:menu|set_accelerator", "plugin:menu|is_checked", "plugin:menu|set_checked",
    "plugin:menu|set_icon",
    // Paths (8)
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    // Resource handles (1)
    "plugin:resources|close",
    // Tray (12)
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_menu", "plugin:tray|set_tooltip", "plugin:tray|set_title", "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_show_menu_on_left_click",
    // Web views (4)
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // Windows (40): queries
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|title", "plugin:window|current_monitor",
    "plugin:window|primary_monitor", "plugin:window|monitor_from_point", "plugin:window|available_monitors",
    "plugin:window|cursor_position", "plugin:window|theme", "plugin:window|is_always_on_top",
    "plugin:window|activity_name", "plugin:window|scene_identifier",
    // Windows: actions
    "plugin:window|internal_toggle_maximize", "plugin:window|close", "plugin:window|destroy", "plugin:window|hide",
    "plugin:window|maximize", "plugin:window|minimize", "plugin:window|set_focus", "plugin:window|show",
    "plugin:window|start_dragging", "plugin:window|unmaximize", "plugin:window|unminimize", "plugin:window|set_size",
    "plugin:window|center",
    // Clipboard, dialogs, open with the system (1 each)
    "plugin:clipboard|read_text", "plugin:dialog|open", "plugin:shell|open",
};
}  // namespace

std::span<const std::string_view> granted_operations() { return kGranted; }

bool is_tool_window(std::string_view label) { return label.rfind("tool-", 0) == 0; }

bool window_label_matches(std::string_view label) { return label == "main" || is_tool_window(label); }

bool is_shell_operation(std::string_view command) { return command.rfind("plugin:", 0) == 0; }

Result<void> check_shell_operation(std::string_view command, std::string_view window_label, bool local_origin) {
  bool granted = std::find(std::begin(kGranted), std::end(kGranted), command) != std::end(kGranted);
  if (!granted || !local_origin || !window_label_matches(window_label))
    return make_error(fmt::format("Command {} not allowed by ACL", command));
  return {};
}

}  // namespace vantreel::app
