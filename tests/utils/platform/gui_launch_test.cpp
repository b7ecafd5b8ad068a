// The desktop-app start: PowerShell's script with the path quoted, its answer read as a process id.
#include "utils/platform/gui_launch.hpp"

#include <gtest/gtest.h>

namespace vantreel::platform {
namespace {

TEST(GuiLaunch, StartProcessScriptDoublesApostrophes) {
  EXPECT_EQ(start_process_script("C:\\Users\\O'Neil\\App's\\app.exe", "C:\\Users\\O'Neil\\App's"),
            "$process = Start-Process 'C:\\Users\\O''Neil\\App''s\\app.exe' -WorkingDirectory "
            "'C:\\Users\\O''Neil\\App''s' -PassThru; Write-Output $process.Id");
  EXPECT_EQ(start_process_script("app.exe", std::nullopt), "$process = Start-Process 'app.exe' -PassThru; Write-Output $process.Id");
}

TEST(GuiLaunch, ProcessIdAnswers) {
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"1234\r\n", 1234u}, {"  +42 ", 42u}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
      {"", std::nullopt},  {"-1", std::nullopt}, {"++1", std::nullopt},  {"12 34", std::nullopt},
      {"Start-Process : This command cannot be run", std::nullopt},
  };
  for (const auto& [text, pid] : cases) EXPECT_EQ(parse_process_id(text), pid) << text;
}

}  // namespace
}  // namespace vantreel::platform
