#pragma once
// Starting a downloaded installer so that it outlives this program, and the system's own check of
// its publisher signature where the system has one.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace vantreel::platform {

inline constexpr std::uint32_t kDetachedProcess = 0x00000008;       // no console
inline constexpr std::uint32_t kCreateNewProcessGroup = 0x00000200;  // not ended with our group

// What CreateProcessW is given for an installer on Windows: the quoted path as the whole command
// line (no arguments), no console, a process group of its own, no inherited handles.
struct WindowsLaunchPlan {
  std::string command_line;
  std::uint32_t creation_flags = 0;
  bool inherit_handles = false;
};
WindowsLaunchPlan windows_installer_launch(std::string_view installer_path);

// The Windows back end checks the file's Authenticode signature (WinVerifyTrust); the POSIX back
// end has no such check and accepts every file, so there the update's own signed hash is the only
// check.
Result<void> check_installer_signature(const std::filesystem::path& installer);

}  // namespace vantreel::platform
