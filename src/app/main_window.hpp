#pragma once
// The main window "main": its saved size and position, showing and hiding, readiness and the
// safety show.
#include "records/app_settings.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::app {

class Application;

inline constexpr std::string_view kMainLabel = "main";

using records::WindowStateRecord;

Result<WindowStateRecord> read_window_state(std::string_view text);
std::string write_window_state(const WindowStateRecord& record);  // pretty, two-space indent

std::optional<WindowStateRecord> load_window_state();
void save_window_state(const WindowStateRecord& record);
std::optional<WindowStateRecord> capture_window_state(shell::Shell& sh, std::string_view label);
void apply_window_state(shell::Shell& sh, std::string_view label, const WindowStateRecord& record);
void on_main_window_event(shell::Shell& sh, std::string_view label, const shell::WindowEvent& ev);

void show_main_window(Application& app);
void hide_main_window(Application& app);
// What app_ready does on the event-loop thread: centre, show, focus (no unminimise).
void ready_main_window(Application& app);
// The safety check after the delay: shows the window when the front end has not.
void safety_show_main_window(Application& app);

}  // namespace vantreel::app
