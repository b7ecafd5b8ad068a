#include "services/agent/powershell_commands.hpp"

#include <gtest/gtest.h>

namespace vantreel::services::agent {
namespace {

TEST(PowerShellCommands, GrepAndGlobTemplates) {
  EXPECT_EQ(build_powershell_grep_command("port", ".", false),
            "Get-ChildItem -Recurse -File -Path '.' -ErrorAction SilentlyContinue | Select-String -Pattern 'port' "
            "-CaseSensitive -ErrorAction SilentlyContinue | Select-Object -First 200 | ForEach-Object { "
            "\"$($_.Path):$($_.LineNumber):$($_.Line)\" }");
  EXPECT_EQ(build_powershell_grep_command("it's", "C:\\Users\\o'neil", true),
            "Get-ChildItem -Recurse -File -Path 'C:\\Users\\o''neil' -ErrorAction SilentlyContinue | Select-String "
            "-Pattern 'it''s' -CaseSensitive:$false -ErrorAction SilentlyContinue | Select-Object -First 200 | "
            "ForEach-Object { \"$($_.Path):$($_.LineNumber):$($_.Line)\" }");
  EXPECT_EQ(build_powershell_glob_command("*.toml", ""),
            "Get-ChildItem -Recurse -File -Path '' -Filter '*.toml' -ErrorAction SilentlyContinue | Select-Object "
            "-First 200 -ExpandProperty FullName");
}

}  // namespace
}  // namespace vantreel::services::agent
