#include "utils/platform/windows_command_line.hpp"

namespace vantreel::platform {

std::string quote_windows_arg(std::string_view arg) {
  bool needs_quotes = arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
  if (!needs_quotes) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote would escape it: double them.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string quote_windows_program(std::string_view program) {
  if (program.empty() || program.find_first_of(" \t") != std::string_view::npos)
    return "\"" + std::string(program) + "\"";
  return std::string(program);
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = quote_windows_program(program);
  for (const auto& a : args) {
    line.push_back(' ');
    line += quote_windows_arg(a);
  }
  return line;
}

std::string powershell_command_text(std::string_view script) {
  std::string text(kPowerShellUtf8Prelude);
  text += script;
  return text;
}

std::vector<std::string> powershell_args(std::string_view script) {
  return {"-NoProfile", "-NonInteractive", "-Command", powershell_command_text(script)};
}

std::string powershell_command_line(std::string_view script) {
  return windows_command_line("powershell", powershell_args(script));
}

std::string cmd_program_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = quote_windows_program(program);
  for (const auto& a : args) {
    bool needs_quotes = a.empty() || a.find_first_of(" \t\"") != std::string::npos;
    line += needs_quotes ? " \"" + a + "\"" : " " + a;
  }
  return line;
}

std::string cmd_command_line(std::string_view command, std::string_view shell) {
  return cmd_program_command_line(shell, {"/C", std::string(command)});
}

std::vector<std::string> taskkill_pid_args(std::uint32_t pid, bool tree) {
  if (tree) return {"/PID", std::to_string(pid), "/T", "/F"};
  return {"/F", "/PID", std::to_string(pid)};
}

std::vector<std::string> taskkill_image_args(std::string_view image_name) {
  return {"/IM", std::string(image_name), "/F", "/T"};
}

std::string taskkill_command_line(const std::vector<std::string>& args) {
  return windows_command_line("taskkill", args);
}

}  // namespace vantreel::platform
