#include "services/tool_config/codex_restore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "services/tool_config/codex_canonical.hpp"
#include "services/tool_config/codex_writer.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "golden.hpp"

namespace vantreel::services::tool_config {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::write_all;

std::string keep_crlf(const std::string& lf) {
  std::string out;
  for (char c : lf) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

records::ModelInfo some_model() {
  records::ModelInfo m;
  m.model = "deepseek-chat";
  m.base_url = "https://api.deepseek.com/v1";
  m.api_key = "sk-deep";
  return m;
}

// Without a kept copy (an apply of an older build), only our settings come out.
TEST(CodexRestore, TakesOutOnlyOurSettingsAndGivesTheCredentialsBack) {
  testing::TempHome home;
  const fs::path config = home.path() / ".codex" / "config.toml";
  const fs::path auth = home.path() / ".codex" / "auth.json";
  const std::string user_auth = testing::fixture("codex/auth_before.json");
  const std::string user_config = testing::fixture("codex/config_before.toml");
  write_all(config, user_config);
  write_all(auth, user_auth);

  ASSERT_TRUE(apply_codex("codex", some_model()).success);
  ASSERT_TRUE(apply_codex("codex", some_model()).success);
  const std::string applied_config = read_all(config);

  auto result = restore_codex("codex", config);
  EXPECT_EQ(result, records::ToolConfigResult::ok("Vantreel's settings removed from Codex CLI; your other settings were kept."));
  const std::string now = read_all(config);
  for (const char* ours : {"53682", "gpt-5.5", "xhigh", "model_provider = \"OpenAI\"", "model_context_window",
                           "wire_api = \"responses\"", "requires_openai_auth"})
    EXPECT_EQ(now.find(ours), std::string::npos) << ours << " stayed:\n" << now;
  // The user's own lines stay in their places, their own provider table with them.
  for (const char* users : {"# My Codex settings\n", "approval_policy = \"on-request\"\nnotify = [\n",
                            "# kept: my own comment in the provider table\nname = \"OpenAI\"\n", "request_max_retries = 4\n",
                            "[profiles.fast]\nmodel = \"gpt-4.1-mini\"\n", "url = \"https://example.com/mcp\"\n"})
    EXPECT_NE(now.find(users), std::string::npos) << users << " went:\n" << now;
  EXPECT_EQ(read_all(auth), user_auth);  // byte for byte, as before the first apply
  EXPECT_FALSE(fs::exists(home.data_dir() / "codex-auth.bak.json"));
  EXPECT_FALSE(fs::exists(home.data_dir() / "codex.json"));
  EXPECT_EQ(read_all(home.data_dir() / "codex-config.bak.toml"), applied_config);

  // Restoring again finds nothing of ours to take out and changes nothing.
  EXPECT_EQ(restore_codex("codexdesktop", config).message,
            "Vantreel's settings removed from Codex Desktop; your other settings were kept.");
  EXPECT_EQ(read_all(config), now);
  EXPECT_EQ(read_all(home.data_dir() / "codex-config.bak.toml"), applied_config);
}

TEST(CodexRestore, NeverCreatesAFileAndRemovesOneThatWasAllOurs) {
  {
    SCOPED_TRACE("no config.toml");
    testing::TempHome home;
    const fs::path config = home.path() / "elsewhere" / "codex" / "config.toml";
    write_all(config.parent_path() / "auth.json", "as the apply left it");
    EXPECT_TRUE(restore_codex("codex", config).success);
    EXPECT_FALSE(fs::exists(config));
    EXPECT_EQ(read_all(config.parent_path() / "auth.json"), "as the apply left it");
  }
  for (const char* end : {"\n", "\r\n"}) {
    SCOPED_TRACE(end[0] == '\r' ? "CRLF" : "LF");
    testing::TempHome home;
    const fs::path config = home.path() / ".codex" / "config.toml";
    std::string ours = codex_canonical_text(kCodexProxyBaseUrl);
    if (end[0] == '\r') ours = keep_crlf(ours);
    write_all(config, ours);
    EXPECT_TRUE(restore_codex("codex", config).success);
    EXPECT_FALSE(fs::exists(config)) << read_all(config);
  }
}

TEST(CodexRestore, KeepsWhatItCouldNotPutBack) {
  {
    SCOPED_TRACE("auth.json cannot be written: the restore fails and the backup stays");
    testing::TempHome home;
    const fs::path config = home.path() / ".codex" / "config.toml";
    write_all(home.data_dir() / "codex-auth.bak.json", "the user's own");
    fs::create_directories(config.parent_path() / "auth.json");  // a folder in its place
    auto result = restore_codex("codex", config);
    EXPECT_FALSE(result.success);
    EXPECT_NE(result.message.find("could not put auth.json back"), std::string::npos) << result.message;
    EXPECT_EQ(read_all(home.data_dir() / "codex-auth.bak.json"), "the user's own");
  }
  {
    SCOPED_TRACE("config.toml cannot be read: nothing changes");
    testing::TempHome home;
    const fs::path config = home.path() / ".codex" / "config.toml";
    fs::create_directories(config);  // unreadable as a file
    write_all(home.data_dir() / "codex-auth.bak.json", "the user's own");
    auto result = restore_codex("codex", config);
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.message.starts_with("Failed to restore Codex config: ")) << result.message;
    EXPECT_EQ(read_all(home.data_dir() / "codex-auth.bak.json"), "the user's own");
  }
}

}  // namespace
}  // namespace vantreel::services::tool_config
