#include "utils/platform/windows_apps.hpp"

#include <gtest/gtest.h>

#include "support/fake_bin.hpp"

namespace vantreel::platform {
namespace {

using namespace std::chrono_literals;

TEST(WindowsApps, ThisMachineHasNeitherFolderNorWhere) {
  testing::ScopedEnv local("LOCALAPPDATA", "/somewhere");
  EXPECT_EQ(local_app_data(), std::nullopt);
  EXPECT_EQ(run_where("Codex.exe"), std::nullopt);
}

TEST(WindowsApps, FirstOutputLineTakesTheFirstNonBlankLine) {
  testing::FakeBin bin;
  struct Case {
    const char* name;
    const char* body;
    std::optional<std::string> line;
  } cases[] = {
      {"found", "printf '\\r\\n  C:\\\\Codex\\\\Codex.exe  \\r\\nsecond\\n'", "C:\\Codex\\Codex.exe"},
      {"failed", "echo C:\\\\x; exit 1", std::nullopt},
      {"silent", "printf '\\n \\n'", std::nullopt},
      {"invalid", "printf 'a\\377b\\n'", "a\xEF\xBF\xBD" "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = bin.add_script(c.name, c.body);
    EXPECT_EQ(first_output_line(script.string(), {}, 5s), c.line);
  }
  EXPECT_EQ(first_output_line((bin.dir() / "absent").string(), {}, 5s), std::nullopt);
}

TEST(WindowsApps, AHangingLookupIsStoppedAtItsLimit) {
  testing::FakeBin bin;
  auto script = bin.add_script("hangs", "echo early; exec sleep 30");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(first_output_line(script.string(), {}, 300ms), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace vantreel::platform
