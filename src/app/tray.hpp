#pragma once
// The tray icon "main-tray": its image, its menu in the interface language, and its handlers.
#include "app/png_image.hpp"
#include "ipc/tray_state.hpp"
#include "shell/shell.hpp"

#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace vantreel::app {

class Application;

using ipc::TrayState;

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kProductName = "Vantreel";

// The once-only cell for the tray-icon PNG. Storing twice is refused (returns false).
bool store_tray_icon_bytes(std::span<const unsigned char> png);
std::span<const unsigned char> tray_icon_bytes();  // empty until stored

// Decodes the stored PNG to RGBA. Aborts when nothing was stored or the bytes are no PNG.
shell::Image decode_tray_icon();

std::string tray_menu_text(std::string_view lang, std::string_view key);
std::vector<shell::MenuItem> tray_menu(std::string_view lang);

void on_tray_menu_event(Application& app, const std::string& item_id);
void on_tray_icon_event(Application& app, const shell::TrayIconEvent& ev);
void rebuild_tray_menu(Application& app);

}  // namespace vantreel::app
