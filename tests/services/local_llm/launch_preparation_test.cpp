#include "services/local_llm/launch_preparation.hpp"

#include "support/fake_bin.hpp"
#include "support/file_bytes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/posix_only.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;

TEST(ClaudeCodeSettings, OnboardingFileByteExactAndNothingElse) {
  testing::TempHome home;
  testing::LogCapture logs;
  prepare_claude_code_settings();
  auto path = home.path() / ".claude.json";
  EXPECT_EQ(testing::read_all(path), "{\n  \"hasCompletedOnboarding\": true\n}");
  EXPECT_TRUE(logs.contains("[ProcessManager] Created " + path.string() + " (onboarding skip)"));
  EXPECT_FALSE(fs::exists(home.path() / ".claude" / "settings.json")) << "no tools are pre-approved";

  testing::write_all(path, R"({"theme":"dark"})");
  prepare_claude_code_settings();
  EXPECT_EQ(testing::read_all(path), R"({"theme":"dark"})");
}

TEST(CodexRelay, ThirdPartyByParsedHost) {
  struct Case {
    const char* url;
    bool third_party;
  } cases[] = {
      {"https://api.openai.com/v1", false},
      {"https://API.OpenAI.com./v1", false},
      {"https://relay.example/v1?u=https://api.openai.com", true},
      {"https://api.openai.com.evil.example/v1", true},
      {"https://evil.example/api.openai.com", true},
      {"http://127.0.0.1:53682/v1", true},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_third_party_base_url(c.url), c.third_party);
  }
}

TEST(CodexRelay, ReadsTheHomeRelayFileOnly) {
  testing::TempHome home;
  testing::ScopedEnv relay("VANTREEL_RELAY_DIR", (home.path() / "other").string());
  testing::write_all(home.path() / "other" / "codex.json", R"({"baseUrl":"https://relay.example/v1"})");
  testing::LogCapture logs;
  EXPECT_FALSE(codex_has_third_party_relay());
  EXPECT_TRUE(logs.contains("[codex_has_third_party_relay] Relay config file does not exist"));
  struct Case {
    const char* text;
    bool answer;
  } cases[] = {{R"({"baseUrl":"https://relay.example/v1"})", true}, {R"({"baseUrl":"https://api.openai.com/v1"})", false},
               {R"({"baseUrl":""})", false},  {R"({"baseUrl":7})", false}, {"{}", false}, {"{oops", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    testing::write_all(home.data_dir() / "codex.json", c.text);
    EXPECT_EQ(codex_has_third_party_relay(), c.answer);
  }
  EXPECT_TRUE(logs.contains("[codex_has_third_party_relay] baseUrl='', is_third_party=false"));
}

TEST(CodexDesktopLaunch, NotFoundWithoutExecutablePackageOrUri) {
  // Windows always has explorer, which would open the URI for real (under Wine it stays running
  // and holds the test's output open).
  VANTREEL_POSIX_ONLY("a machine with no URI opener");
  testing::TempHome home;
  testing::FakeBin bin(true);  // no xdg-open: nothing is opened on this machine
  testing::ScopedEnv codex("VANTREEL_CODEX_CONFIG_DIR", (home.path() / "codex").string());
  auto r = launch_codex_desktop("codexdesktop");
  // The tool definitions of the source tree may give a launch URI; without xdg-open it cannot start.
  if (!r) {
    EXPECT_TRUE(r.error() == kCodexDesktopNotFound || r.error().starts_with("Failed to launch via shell URI")) << r.error();
  }
  // The preparation ran: config.toml is back in its canonical form.
  EXPECT_TRUE(fs::exists(home.path() / "codex" / "config.toml"));
}

TEST(CodexLaunch, StartsCodexInAShellWithoutKeys) {
  VANTREEL_POSIX_ONLY("a /bin/sh terminal");
  testing::TempHome home;
  testing::FakeBin bin(true);
  testing::ScopedEnv codex("VANTREEL_CODEX_CONFIG_DIR", (home.path() / "codex").string());
  testing::write_all(home.data_dir() / "codex.json", R"({"apiKey":"sk-x","baseUrl":"http://127.0.0.1:1"})");
  auto dump = home.path() / "codex-env.txt";
  bin.add_script("x-terminal-emulator", "shift; exec \"$@\"");  // "-e", then the command
  bin.add_script("codex", "env > '" + dump.string() + ".tmp'; mv '" + dump.string() + ".tmp' '" + dump.string() + "'");
  ASSERT_TRUE(launch_codex_desktop("codex"));
  for (int i = 0; i < 300 && !fs::exists(dump); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto env = testing::read_all(dump);
  ASSERT_FALSE(env.empty());
  EXPECT_EQ(env.find("OPENAI_API_KEY=sk-x"), std::string::npos);
  EXPECT_TRUE(fs::exists(home.path() / "codex" / "config.toml"));
}

}  // namespace
}  // namespace vantreel::services::local_llm
