#pragma once
// Starting a desktop application, or VS Code, so that it outlives this program.
//
// Windows: the application goes through PowerShell's Start-Process in its own folder (so it starts
// as from the desktop) and the process id PowerShell prints is the answer; VS Code through
// "cmd /c code". POSIX: the executable is started directly, in a session of its own, with its own
// folder as working folder; VS Code as "code" from PATH. Nothing waits for the application.
//
// Failure texts are the launcher's own: "PowerShell error: {}" when PowerShell cannot be started,
// "Failed to launch GUI tool: {}" when no process came of it (PowerShell's output, or the
// system's error), "Failed to launch VS Code: {}. Is VS Code installed and in PATH?".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace vantreel::platform {

Result<std::uint32_t> start_gui_program(const std::filesystem::path& exe);
Result<std::uint32_t> start_vscode();

// "$process = Start-Process '<exe>' [-WorkingDirectory '<folder>'] -PassThru; Write-Output $process.Id"
// with every apostrophe of the path and the folder doubled.
std::string start_process_script(std::string_view exe, std::optional<std::string_view> folder);
// PowerShell's answer as a process id: trimmed, an unsigned 32-bit decimal with an optional "+".
std::optional<std::uint32_t> parse_process_id(std::string_view output);

}  // namespace vantreel::platform
