#include "services/tool_config/relay_paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_home.hpp"
#include "utils/fs.hpp"

namespace vantreel::services::tool_config {
namespace {

struct EnvGuard {
  const char* name;
  explicit EnvGuard(const char* n, const char* value) : name(n) {
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  ~EnvGuard() { unsetenv(name); }
};

TEST(RelayPaths, FoldersFollowTheVariablesThenTheHome) {
  testing::TempHome home;
  {
    EnvGuard codex("VANTREEL_CODEX_CONFIG_DIR", "");
    EnvGuard relay("VANTREEL_RELAY_DIR", nullptr);
    EXPECT_EQ(codex_config_dir(), home.path() / ".codex");
    EXPECT_EQ(relay_dir(), home.path() / ".vantreel");
  }
  {
    EnvGuard codex("VANTREEL_CODEX_CONFIG_DIR", "/nowhere/codex");
    EnvGuard relay("VANTREEL_RELAY_DIR", " /with blank ");
    EXPECT_EQ(codex_config_dir(), std::filesystem::path("/nowhere/codex"));
    EXPECT_EQ(relay_dir(), std::filesystem::path(" /with blank "));
  }
  {
    EnvGuard relay("VANTREEL_RELAY_DIR", "/bad\xff");
    EXPECT_EQ(relay_dir(), home.path() / ".vantreel");
  }
}

TEST(RelayPaths, ReadJsonFileIsStrictAndNeverFails) {
  testing::TempHome home;
  struct Case {
    const char* text;
    bool parsed;
  } cases[] = {
      {"[1, 2]", true},        {"{\"a\": 1}\n", true}, {"\"text\"", true},
      {"[1, 2,]", false},      {"// c\n{}", false},     {"\xEF\xBB\xBF{}", false},
      {"{} {}", false},        {"{\"a\": \"\xff\"}", false}, {"", false},
  };
  auto file = home.path() / "f.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(write_file_atomic(file, c.text));
    EXPECT_EQ(read_json_file(file).has_value(), c.parsed);
  }
  EXPECT_EQ(read_json_file(home.path() / "absent.json"), std::nullopt);
  EXPECT_EQ(read_json_file(home.path()), std::nullopt);
}

}  // namespace
}  // namespace vantreel::services::tool_config
