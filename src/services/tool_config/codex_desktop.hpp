#pragma once
// Codex Desktop: finding how to start it, and settling its first-run state before a launch.
//
// The locators try, in order: the executable (two folders below the local application-data folder,
// then what the "where" tool finds), the Store package (shell:AppsFolder\<package>!App, the
// "OpenAI.Codex" package preferred over "OpenAI.CodexBeta"), and the "launchUri" of the
// "codexdesktop" tool definition. They never fail: a locator that finds nothing gives nothing. On
// a machine without the local application-data folder and "where" (Linux) only the definition's
// launch URI can be found.
//
// bypass_onboarding edits the atoms object ("electron-persisted-atom-state") of
// .codex-global-state.json in the Codex folder so that Codex starts without its onboarding screens
// and with full access; every other member stays. It writes only when something changed: a byte
// copy of the old file to ".codex-global-state.json.bak" first (a failed copy stops the write), then
// the new pretty JSON through a crash-safe replace. A state file that exists but cannot be read or
// parsed as a JSON object is left alone and answered with an error.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "utils/result.hpp"

namespace vantreel::services::tool_config {

inline constexpr std::string_view kCodexStateFile = ".codex-global-state.json";

std::optional<std::filesystem::path> find_codex_desktop_exe();
std::optional<std::string> find_codex_store_app();
std::optional<std::string> read_codexdesktop_launch_uri(const std::filesystem::path& tools_dir);

// The same lookups over explicit inputs (the local application-data folder, what "where" found).
std::optional<std::filesystem::path> find_codex_desktop_exe_in(const std::optional<std::filesystem::path>& local_app_data,
                                                               const std::optional<std::filesystem::path>& where_found);
std::optional<std::string> find_codex_store_app_in(const std::optional<std::filesystem::path>& local_app_data);

// How to start Codex Desktop: a file to run, or a text for the shell to open.
struct CodexDesktopLaunch {
  enum class Kind { Executable, ShellOpen };
  Kind kind;
  std::string target;
};
inline constexpr std::string_view kCodexDesktopNotFound =
    "Codex Desktop was not found on this machine (no installed app, Store package or launch URI)";
// The first locator that gives a result; kCodexDesktopNotFound otherwise.
Result<CodexDesktopLaunch> locate_codex_desktop(const std::filesystem::path& tools_dir);

// The current time in whole milliseconds since 1970 (0 before then).
std::uint64_t unix_millis_now();

Result<void> bypass_onboarding(const std::filesystem::path& codex_dir, std::uint64_t now_ms = unix_millis_now());

}  // namespace vantreel::services::tool_config
