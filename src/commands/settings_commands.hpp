#pragma once
// Settings, avatar and system information commands of the application core.
#include "ipc/app_handle.hpp"
#include "services/local_llm/system_info.hpp"
#include "utils/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantreel::commands::settings_commands {

struct AppSettings {
  std::optional<std::string> locale;
  std::optional<std::string> theme_mode;
  std::optional<bool> close_to_tray;
  std::optional<bool> close_window_behavior_set;
  std::optional<std::string> display_name;
  bool operator==(const AppSettings&) const = default;
};

Result<AppSettings> read_app_settings(std::string_view text);
std::string write_app_settings_pretty(const AppSettings& s);
std::string write_app_settings_compact(const AppSettings& s);

// Never fails: a missing, unreadable or invalid file gives the default record.
AppSettings get_settings();
Result<void> save_settings(const AppSettings& settings, ipc::AppHandle& app);
// "data:image/png;base64,…", or nothing when there is no avatar.
std::optional<std::string> get_avatar();
Result<void> set_avatar(const std::string& source_path);
services::local_llm::SystemInfo get_system_info();

inline constexpr std::uint32_t kAvatarBound = 256;

}  // namespace vantreel::commands::settings_commands
