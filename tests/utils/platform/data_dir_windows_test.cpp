#include "utils/platform/data_dir.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace vantreel::platform {
namespace {

namespace fs = std::filesystem;

TEST(WindowsDataDir, KnownFoldersNotTheEnvironment) {
  auto home = home_dir();
  ASSERT_TRUE(home);
  // HOME is no part of Windows' idea of the profile folder.
  _putenv_s("HOME", "C:\\elsewhere");
  EXPECT_EQ(home_dir(), home);
  _putenv_s("HOME", "");
  EXPECT_EQ(data_dir(), *home / ".vantreel");
  EXPECT_EQ(window_state_path(), *home / ".vantreel" / "window-state.json");
  auto local = local_app_data_dir();
  ASSERT_TRUE(local);
  auto logs = app_log_dir();
  ASSERT_TRUE(logs.ok());
  EXPECT_EQ(*logs, *local / "com.vantreel.app" / "logs");
  EXPECT_FALSE(fs::exists(data_dir() / "settings.json.never-made"));
}

TEST(WindowsDataDir, TemporaryFolderRuleTakesBackslashes) {
  struct Case {
    const char* tmpdir;
    fs::path expected;
  };
  const Case cases[] = {
      {"C:\\data\\app\\cache", fs::path("C:/data/app") / "files" / ".vantreel"},
      {"C:\\data\\app\\cache\\", fs::path("C:/data/app") / "files" / ".vantreel"},
      {"\\", "/data/local/tmp/.vantreel"},
      {"", "/data/local/tmp/.vantreel"},
  };
  for (const auto& c : cases) EXPECT_EQ(data_dir_for(std::nullopt, c.tmpdir), c.expected) << c.tmpdir;
}

}  // namespace
}  // namespace vantreel::platform
