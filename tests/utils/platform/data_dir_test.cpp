#include "utils/platform/data_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_home.hpp"

namespace vantreel::platform {
namespace {

namespace fs = std::filesystem;

// Sets (or unsets) one environment variable for the scope of a test.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvVar() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataDir, RulesInOrder) {
  struct Case {
    std::optional<fs::path> home;
    const char* tmpdir;
    fs::path expected;
  };
  const Case cases[] = {
      {fs::path("/home/ann"), "/data/data/com.x/cache", "/home/ann/.vantreel"},
      {fs::path("/home/ann"), nullptr, "/home/ann/.vantreel"},
      {std::nullopt, "/data/data/com.x/cache", "/data/data/com.x/files/.vantreel"},
      {std::nullopt, "/data/data/com.x/cache/", "/data/data/com.x/files/.vantreel"},
      {std::nullopt, "/data/data//com.x/./cache", "/data/data/com.x/files/.vantreel"},
      {std::nullopt, "/tmp", "/files/.vantreel"},
      {std::nullopt, "cache", "files/.vantreel"},
      {std::nullopt, nullptr, "/data/local/tmp/.vantreel"},
      {std::nullopt, "", "/data/local/tmp/.vantreel"},
      {std::nullopt, "/", "/data/local/tmp/.vantreel"},
      {std::nullopt, "///", "/data/local/tmp/.vantreel"},
      {std::nullopt, "/data/\xff\xfe/cache", "/data/local/tmp/.vantreel"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data_dir_for(c.home, c.tmpdir), c.expected)
        << (c.home ? c.home->string() : "<no home>") << " / " << (c.tmpdir ? c.tmpdir : "<unset>");
  }
}

TEST(DataDir, FollowsTheEnvironmentAndCreatesNothing) {
  testing::TempHome home;
  EnvVar tmp("TMPDIR", "/data/data/com.x/cache");
  EXPECT_EQ(data_dir(), home.path() / ".vantreel");
  EXPECT_FALSE(fs::exists(home.path() / ".vantreel"));
  EXPECT_EQ(window_state_path(), home.path() / ".vantreel" / "window-state.json");
  EXPECT_FALSE(fs::exists(home.path() / ".vantreel"));

  EnvVar no_home("HOME", nullptr);
  EXPECT_EQ(data_dir(), fs::path("/data/data/com.x/files/.vantreel"));
  // The window-state file exists only under a known home folder; the fallbacks do not apply.
  EXPECT_EQ(window_state_path(), std::nullopt);
}

TEST(DataDir, EmptyHomeCountsAsUnknown) {
  testing::TempHome home;
  EnvVar empty_home("HOME", "");
  EnvVar tmp("TMPDIR", nullptr);
  EXPECT_EQ(home_dir(), std::nullopt);
  EXPECT_EQ(data_dir(), fs::path("/data/local/tmp/.vantreel"));
}

TEST(AppLogDir, XdgDataHomeThenHome) {
  testing::TempHome home;
  auto dir = app_log_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, home.path() / ".local/share" / "com.vantreel.app" / "logs");
  EXPECT_FALSE(fs::exists(*dir));
  EXPECT_EQ(*app_log_dir("org.example.other"), home.path() / ".local/share" / "org.example.other" / "logs");

  {
    EnvVar relative("XDG_DATA_HOME", "relative/share");  // not absolute: ignored
    EXPECT_EQ(*app_log_dir(), home.path() / ".local/share" / "com.vantreel.app" / "logs");
  }
  {
    EnvVar unset("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(*app_log_dir(), home.path() / ".local/share" / "com.vantreel.app" / "logs");
    EnvVar no_home("HOME", nullptr);
    EXPECT_FALSE(app_log_dir().ok());
  }
}

}  // namespace
}  // namespace vantreel::platform
