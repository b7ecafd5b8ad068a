#include "services/agent/powershell_commands.hpp"

#include <fmt/format.h>

namespace vantreel::services::agent {

std::string quote_powershell_arg(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

std::string build_powershell_grep_command(std::string_view pattern, std::string_view folder, bool case_insensitive) {
  return fmt::format(
      "Get-ChildItem -Recurse -File -Path {} -ErrorAction SilentlyContinue | Select-String -Pattern {} {} "
      "-ErrorAction SilentlyContinue | Select-Object -First 200 | ForEach-Object {{ "
      "\"$($_.Path):$($_.LineNumber):$($_.Line)\" }}",
      quote_powershell_arg(folder), quote_powershell_arg(pattern),
      case_insensitive ? "-CaseSensitive:$false" : "-CaseSensitive");
}

std::string build_powershell_glob_command(std::string_view pattern, std::string_view folder) {
  return fmt::format(
      "Get-ChildItem -Recurse -File -Path {} -Filter {} -ErrorAction SilentlyContinue | "
      "Select-Object -First 200 -ExpandProperty FullName",
      quote_powershell_arg(folder), quote_powershell_arg(pattern));
}

}  // namespace vantreel::services::agent
