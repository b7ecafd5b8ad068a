#include "utils/platform/gui_launch.hpp"

#include <charconv>

namespace vantreel::platform {

namespace {
std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}
}  // namespace

std::string start_process_script(std::string_view exe, std::optional<std::string_view> folder) {
  std::string script = "$process = Start-Process " + single_quoted(exe);
  if (folder) script += " -WorkingDirectory " + single_quoted(*folder);
  return script + " -PassThru; Write-Output $process.Id";
}

std::optional<std::uint32_t> parse_process_id(std::string_view output) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  auto b = output.find_first_not_of(blanks);
  if (b == std::string_view::npos) return std::nullopt;
  output = output.substr(b, output.find_last_not_of(blanks) - b + 1);
  if (output.front() == '+') output.remove_prefix(1);
  if (output.empty() || output.front() == '+' || output.front() == '-') return std::nullopt;
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(output.data(), output.data() + output.size(), pid);
  if (ec != std::errc() || end != output.data() + output.size()) return std::nullopt;
  return pid;
}

}  // namespace vantreel::platform
