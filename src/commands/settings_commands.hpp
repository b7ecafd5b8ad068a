#pragma once
// Settings, avatar and system information commands of the application core.
#include "ipc/app_handle.hpp"
#include "records/app_settings.hpp"
#include "services/local_llm/system_info.hpp"
#include "utils/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantreel::commands::settings_commands {

using records::AppSettings;

// Never fails: a missing, unreadable or invalid file gives the default record.
AppSettings get_settings();
Result<void> save_settings(const AppSettings& settings, ipc::AppHandle& app);
// "data:image/png;base64,…", or nothing when there is no avatar.
std::optional<std::string> get_avatar();
Result<void> set_avatar(const std::string& source_path);
// The machine summary at once, from the cached GPU; a detection refreshes the cache behind it.
services::local_llm::SystemInfo get_system_info();

inline constexpr std::uint32_t kAvatarBound = 256;

}  // namespace vantreel::commands::settings_commands
