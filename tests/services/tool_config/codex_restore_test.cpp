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

records::ModelInfo some_model() {
  records::ModelInfo m;
  m.model = "deepseek-chat";
  m.base_url = "https://api.deepseek.com/v1";
  m.api_key = "sk-deep";
  return m;
}

TEST(CodexRestore, RoundTripGivesTheUserTheirFilesBack) {
  testing::TempHome home;
  const fs::path config = home.path() / ".codex" / "config.toml";
  const fs::path auth = home.path() / ".codex" / "auth.json";
  const std::string user_auth = testing::fixture("codex/auth_before.json");
  write_all(config, testing::fixture("codex/config_before.toml"));
  write_all(auth, user_auth);

  ASSERT_TRUE(apply_codex("codex", some_model()).success);
  ASSERT_TRUE(apply_codex("codex", some_model()).success);
  const std::string applied_config = read_all(config);

  auto result = restore_codex("codex", config);
  EXPECT_EQ(result, records::ToolConfigResult::ok("Codex CLI restored to OpenAI official provider."));
  EXPECT_EQ(read_all(config), kCodexOfficialConfig);
  EXPECT_EQ(read_all(auth), user_auth);  // byte for byte, as before the first apply
  EXPECT_FALSE(fs::exists(home.data_dir() / "codex-auth.bak.json"));
  EXPECT_FALSE(fs::exists(home.data_dir() / "codex.json"));
  // The config.toml it replaced is kept.
  EXPECT_EQ(read_all(home.data_dir() / "codex-config.bak.toml"), applied_config);

  // Restoring again keeps that copy: the file now holds the official text, nothing to lose.
  EXPECT_EQ(restore_codex("codexdesktop", config).message, "Codex Desktop restored to OpenAI official provider.");
  EXPECT_EQ(read_all(home.data_dir() / "codex-config.bak.toml"), applied_config);

  // The next apply takes a fresh backup of the restored credentials.
  ASSERT_TRUE(apply_codex("codex", some_model()).success);
  EXPECT_EQ(read_all(home.data_dir() / "codex-auth.bak.json"), user_auth);
}

TEST(CodexRestore, CreatesAMissingFolderAndLeavesAuthWithoutBackup) {
  testing::TempHome home;
  const fs::path config = home.path() / "elsewhere" / "codex" / "config.toml";
  write_all(config.parent_path() / "auth.json", "as the apply left it");
  EXPECT_TRUE(restore_codex("codex", config).success);
  EXPECT_EQ(read_all(config), kCodexOfficialConfig);
  EXPECT_EQ(read_all(config.parent_path() / "auth.json"), "as the apply left it");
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
