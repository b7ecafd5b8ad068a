#include "services/tool_config/relay_paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "services/tool_config/codex_canonical.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "support/posix_env.hpp"
#include "utils/fs.hpp"
#include "support/posix_only.hpp"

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
  VANTREEL_SKIP_ON_WINDOWS("a variable set to bytes that are not UTF-8 reads back as other text on Windows");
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

TEST(EnsureCanonicalConfig, EachStatusOnRealFiles) {
  testing::TempHome home;
  const auto config = home.path() / "deep" / "codex" / "config.toml";
  const auto relay = home.path() / "codex.json";
  const std::string canonical = codex_canonical_text(kCodexProxyBaseUrl);

  auto check = [&](std::string_view status, bool rewritten) {
    auto result = ensure_canonical_config(config, relay);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, status);
    EXPECT_EQ(result->rewritten, rewritten);
  };

  testing::write_all(relay, R"({"relayMode": true})");
  check(kRelayModeSkip, false);
  EXPECT_FALSE(std::filesystem::exists(config));

  testing::write_all(relay, R"({"relayMode": "true"})");
  check(kConfigMissing, true);
  EXPECT_EQ(testing::read_all(config), canonical);
  check(kAlreadyCanonical, false);

  testing::write_all(config, "# [model_providers.OpenAI] only in a comment\nmodel = \"o3\"\n");
  check(kConfigDrifted, true);
  testing::write_all(config, "model = \"o3\"\n[mcp_servers.fs]\ncommand = \"npx\"\n");
  check(kSectionMissing, true);
  EXPECT_NE(testing::read_all(config).find("[mcp_servers.fs]\ncommand = \"npx\"\n"), std::string::npos);
  check(kAlreadyCanonical, false);
}

TEST(EnsureCanonicalConfig, AFileItCannotReadIsLeftAlone) {
  testing::TempHome home;
  const auto config = home.path() / ".codex" / "config.toml";
  const std::string bytes = "model = \"\xff\xfe\"\n";
  testing::write_all(config, bytes);
  auto result = ensure_canonical_config(config, {});
  EXPECT_FALSE(result);
  EXPECT_EQ(testing::read_all(config), bytes);
}

}  // namespace
}  // namespace vantreel::services::tool_config
