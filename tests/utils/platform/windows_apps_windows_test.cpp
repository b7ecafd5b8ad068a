#include "utils/platform/windows_apps.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_cmd.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/data_dir.hpp"

namespace vantreel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(WindowsApps, LocalDataIsTheKnownFolder) {
  testing::TempHome home;
  EXPECT_EQ(local_app_data(), home.path() / "AppData" / "Local");
  EXPECT_EQ(local_app_data(), local_app_data_dir());
}

TEST(WindowsApps, WhereFindsAFileOnThePath) {
  testing::TempHome home;
  testing::FakeCmdBin bin(home.path() / "bin");
  // Patterns and paths are not file names.
  for (const char* name : {"", "*.exe", "C:\\x\\Codex.exe", "a/b.exe", "path:Codex.exe"})
    EXPECT_EQ(run_where(name), std::nullopt) << name;
  if (!run_where("cmd.exe")) {
    // This system's where finds nothing (Wine's is a stub): one that answers as where does, for
    // files in its own folder, stands first on PATH instead.
    bin.add("where", "if \"%~1\"==\"\" exit /b 2\r\nif exist \"%~dp0%~1\" (echo %~dp0%~1) else exit /b 1");
  }
  testing::write_all(bin.dir() / "Codex.exe", "");
  EXPECT_EQ(run_where("Codex.exe"), bin.dir() / "Codex.exe");
  EXPECT_EQ(run_where("Absent.exe"), std::nullopt);
}

TEST(WindowsApps, FirstOutputLineOfABatchScript) {
  testing::TempHome home;
  testing::FakeCmdBin bin(home.path() / "bin");
  struct Case {
    const char* name;
    const char* body;
    std::optional<std::string> line;
  } cases[] = {
      {"found", "echo.\r\necho   C:\\Codex\\Codex.exe  \r\necho second", "C:\\Codex\\Codex.exe"},
      {"failed", "echo C:\\x\r\nexit /b 1", std::nullopt},
      {"silent", "echo.", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = bin.add(c.name, c.body);
    EXPECT_EQ(first_output_line(script.string(), {}, 5s), c.line);
  }
  auto hangs = bin.add("hangs", std::string("echo early\r\n\"") + VANTREEL_TEST_CHILD + "\" --sleep");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(first_output_line(hangs.string(), {}, 300ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace vantreel::platform
