#pragma once
// Windows command lines, built as text. Windows passes a child one command line, which the child
// splits back into arguments (CommandLineToArgvW and the C run time use the same rules); these
// functions write a line that splits back into exactly the arguments given.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::platform {

// Switches PowerShell's console input and output to UTF-8 before a script runs.
inline constexpr std::string_view kPowerShellUtf8Prelude =
    "[Console]::InputEncoding = [Console]::OutputEncoding = [System.Text.Encoding]::UTF8; ";

// One argument in the form CommandLineToArgvW reads back unchanged: left bare when it holds no
// blank, tab, line feed, vertical tab or double quote and is not empty; otherwise enclosed in double
// quotes, with every double quote escaped by a backslash and the backslashes that precede a double
// quote (or the closing quote) doubled. Other backslashes stay as they are.
std::string quote_windows_arg(std::string_view arg);

// The program name as the first word of a command line: enclosed in double quotes when it holds a
// blank or tab or is empty. (Windows reads the program name without backslash escapes.)
std::string quote_windows_program(std::string_view program);

// program + each argument, joined with single blanks.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

// The prelude followed directly by the script.
std::string powershell_command_text(std::string_view script);
// "-NoProfile", "-NonInteractive", "-Command", then the command text as one argument.
std::vector<std::string> powershell_args(std::string_view script);
// The whole line for "powershell".
std::string powershell_command_line(std::string_view script);

// A command line for cmd.exe, which does not split its line by the rules above: it takes the text
// after /C as it stands, removing one pair of outer double quotes (the first and the last one on
// the line) when the text starts with one. Each argument is left bare when it holds no blank, tab
// or double quote and is not empty, else put in plain double quotes with nothing inside escaped,
// so that cmd reads it back unchanged.
std::string cmd_program_command_line(std::string_view program, const std::vector<std::string>& args);

// `shell` "/C" `command`, the command passed as one argument (cmd_program_command_line).
std::string cmd_command_line(std::string_view command, std::string_view shell = "cmd");

// taskkill arguments. For a process id with its tree: "/PID", id, "/T", "/F"; without the tree:
// "/F", "/PID", id. For an image name: "/IM", name, "/F", "/T".
std::vector<std::string> taskkill_pid_args(std::uint32_t pid, bool tree = true);
std::vector<std::string> taskkill_image_args(std::string_view image_name);
std::string taskkill_command_line(const std::vector<std::string>& args);

}  // namespace vantreel::platform
