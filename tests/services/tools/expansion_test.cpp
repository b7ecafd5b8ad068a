#include "services/tools/expansion.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/fake_bin.hpp"
#include "tools_fixture.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::tools::test {
namespace {

using testing::ScopedEnv;

TEST(ExpandPath, HomeThenVariablesWithRescanning) {
  testing::TempHome home;
  ScopedEnv appdata("APPDATA", "C:\\Users\\u\\AppData\\Roaming");
  ScopedEnv a("VT_A", "1"), b("VT_B", "2"), chain("VT_CHAIN", "%VT_A%\\y"), unset("VT_UNSET", std::nullopt);
  const std::string h = home.path().string();
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"~/.codex/config.toml", h + "/.codex/config.toml"},
      {"~\\AppData\\Roaming\\x", h + "\\AppData\\Roaming\\x"},
      {"~", "~"},
      {"~user/x", "~user/x"},
      {"%APPDATA%\\x", "C:\\Users\\u\\AppData\\Roaming\\x"},
      {"%appdata%\\x", "C:\\Users\\u\\AppData\\Roaming\\x"},  // names ignore case
      {"%VT_UNSET%\\x", "\\x"},
      {"%VT_A%%VT_B%", "12"},
      {"50%", "50%"},
      {"a%%b", "ab"},
      {"%VT_CHAIN%", "1\\y"},  // the inserted value is expanded in the next pass
      {"$HOME/${HOME}", "$HOME/${HOME}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(expand_path(c.in), c.out);
  }
}

TEST(ExpandPath, SelfAndMutualReferencesEnd) {
  std::map<std::string, std::string, std::less<>> env = {
      {"SELF", "%SELF%"}, {"GROW", "x%GROW%"}, {"A", "%B%"}, {"B", "%A%"}, {"DOUBLE", "%DOUBLE%%DOUBLE%"}};
  auto lookup = [&](std::string_view name) {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
  for (const char* text : {"%SELF%", "%GROW%", "%A%", "%DOUBLE%"}) {
    SCOPED_TRACE(text);
    std::string out = expand_env_refs(text, lookup);
    EXPECT_LT(out.size(), 1000u);  // bounded, whatever it stops at
  }
  EXPECT_EQ(expand_env_refs("pre %GROW% post", lookup).substr(0, 4), "pre ");
  // Ordinary references are untouched by the bound.
  env["DEEP"] = "%A1%";
  for (int i = 1; i < 20; ++i) env["A" + std::to_string(i)] = "%A" + std::to_string(i + 1) + "%";
  env["A20"] = "end";
  EXPECT_EQ(expand_env_refs("%DEEP%", lookup), "end");
}

class ConfigChecks : public ToolsFixture {};

TEST_F(ConfigChecks, ConfigFileExistsTriesTheAlternative) {
  write(home.path() / "alt.json", "{}");
  records::PathsConfig c;
  c.config_file_alt = "~/alt.json";
  EXPECT_TRUE(config_file_exists(c));
  c.config_file = "~/missing.json";
  EXPECT_TRUE(config_file_exists(c));  // missing first, the alternative exists
  c.config_file_alt.reset();
  EXPECT_FALSE(config_file_exists(c));
  c.config_file_alt = "";
  EXPECT_FALSE(config_file_exists(c));
}

TEST_F(ConfigChecks, CountSkillDirsCountsVisibleFoldersOnly) {
  VANTREEL_POSIX_ONLY("symbolic links");
  auto skills = home.path() / "skills";
  for (const char* d : {"a", ".git", "b"}) std::filesystem::create_directories(skills / d);
  write(skills / "file.md", "x");
  std::filesystem::create_directory_symlink(skills / "a", skills / "link");
  EXPECT_EQ(count_skill_dirs(skills.string()), 2u);
  EXPECT_EQ(count_skill_dirs((home.path() / "none").string()), 0u);
}

TEST(DistinctFileNames, WindowsRulesInFirstSeenOrder) {
  EXPECT_EQ(distinct_file_names({"C:\\A\\tool.exe", "%LOCALAPPDATA%\\B\\tool.exe", "C:\\A\\other.exe"}),
            (std::vector<std::string>{"tool.exe", "other.exe"}));
  EXPECT_EQ(distinct_file_names({"~/a/x.exe", "C:\\b\\x.exe", "C:\\c\\y.exe"}), (std::vector<std::string>{"x.exe", "y.exe"}));
  EXPECT_EQ(distinct_file_names({"C:\\", "C:", "C:\\a\\..", "", "/usr/bin/code/", "D:\\x\\."}),
            (std::vector<std::string>{"code", "x"}));
}

}  // namespace
}  // namespace vantreel::services::tools::test
