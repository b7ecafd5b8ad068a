#pragma once
// PowerShell pipelines for the search tools where the local shell is PowerShell. Pure builders:
// both arguments are quoted for PowerShell's single-quoted strings.
#include <string>
#include <string_view>

namespace vantreel::services::agent {

// 'text' with every ' doubled.
std::string quote_powershell_arg(std::string_view text);

// Recursive Select-String over the folder, first 200 matches as "path:line:text";
// "-CaseSensitive" unless `case_insensitive`, then "-CaseSensitive:$false".
std::string build_powershell_grep_command(std::string_view pattern, std::string_view folder, bool case_insensitive);

// Recursive file listing under the folder filtered by the pattern, first 200 full paths.
std::string build_powershell_glob_command(std::string_view pattern, std::string_view folder);

}  // namespace vantreel::services::agent
