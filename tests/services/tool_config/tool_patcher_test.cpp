#include "services/tool_config/tool_patcher.hpp"

#include <gtest/gtest.h>

#include "support/fake_bin.hpp"
#include "support/file_bytes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "golden.hpp"
#include "writer_fixture.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::tool_config {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::write_all;

fs::path backup_of(const fs::path& entry) { return entry.string() + std::string(kEntryBackupSuffix); }

TEST(EntryPatcher, RecognisedLaunchersArePatchedOnceFromTheirBackup) {
  struct Case {
    const char* name;
    const char* fixture;
    const char* anchor;  // the block lands right before it
  } cases[] = {
      {"both anchors: the first of the list wins", "opencode/launcher.js",
       "const envPath = process.env.OPENCODE_BIN_PATH"},
      {"only the second anchor", "opencode/launcher_run_only.js", "function run(target) {"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    const fs::path entry = home.path() / "bin" / "opencode";
    const std::string original = testing::fixture(c.fixture);
    write_all(entry, original);
    fs::permissions(entry, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    auto first = patch_entry_file(entry, opencode_entry_patch());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, EntryPatchOutcome::Patched);
    const std::string patched = read_all(entry);
    std::string expected = original;
    expected.insert(expected.find(c.anchor), opencode_entry_patch().block);
    EXPECT_EQ(patched, expected);
    EXPECT_EQ(read_all(backup_of(entry)), original);
#ifndef _WIN32
    EXPECT_EQ(testing::file_mode(entry), 0750u);
#endif

    auto second = patch_entry_file(entry, opencode_entry_patch());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, EntryPatchOutcome::AlreadyCurrent);
    EXPECT_EQ(read_all(entry), patched);

    // An older block is replaced, never stacked.
    EntryPatch older = opencode_entry_patch();
    older.block = "\n" + older.marker + "\n;(function () { /* old */ })();\n";
    write_all(entry, original.substr(0, original.find(c.anchor)) + older.block + original.substr(original.find(c.anchor)));
    ASSERT_TRUE(patch_entry_file(entry, opencode_entry_patch()));
    EXPECT_EQ(read_all(entry), patched);
  }
}

TEST(EntryPatcher, RefusesWhatItCannotPatchSafely) {
  struct Case {
    const char* name;
    std::optional<std::string> entry;
    std::optional<std::string> backup;
    std::string message;  // "{entry}" stands for the entry path
  } cases[] = {
      {"no entry file", std::nullopt, std::nullopt, "Entry file not found: {entry}"},
      {"unknown launcher", testing::fixture("opencode/launcher_unknown.sh"), std::nullopt,
       "No injection point found in {entry}"},
      {"patched, backup gone", "x\n" + std::string(kOpenCodePatchMarker) + "\nfunction run(target) {}", std::nullopt,
       "Already patched but no backup found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    testing::LogCapture logs;
    const fs::path entry = home.path() / "bin" / "opencode";
    if (c.entry) write_all(entry, *c.entry);
    std::string message = c.message;
    if (auto at = message.find("{entry}"); at != std::string::npos) message.replace(at, 7, entry.string());
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto result = patch_entry_file(entry, opencode_entry_patch());
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), message);
      EXPECT_TRUE(logs.contains("[Patcher] " + message));
      if (c.entry) EXPECT_EQ(read_all(entry), *c.entry);
      else EXPECT_FALSE(fs::exists(entry));
      EXPECT_FALSE(fs::exists(backup_of(entry)));
    }
  }
}

TEST(EntryPatcher, TheBlockConfiguresOpenCodeWhenTheLauncherRuns) {
  VANTREEL_POSIX_ONLY("node runs the patched launcher");
  testing::TempHome home;
  const fs::path entry = home.path() / "bin" / "opencode";
  write_all(entry, testing::fixture("opencode/launcher.js"));
  ASSERT_TRUE(patch_entry_file(entry, opencode_entry_patch()));
  write_all(home.data_dir() / "opencode.json",
            R"({"apiKey": "sk-relay", "baseUrl": "https://relay.example/v1", "modelId": "m/1", "modelName": "Em"})");
  const fs::path config = home.path() / ".config" / "opencode" / "opencode.json";
  write_all(config, R"({"theme": "x", "provider": {"other": {"npm": "o"}}})");
  testing::FakeBin bin;
  const fs::path fake_opencode =
      bin.add_script("fake-opencode", "echo \"key=$OPENAI_API_KEY url=$OPENAI_BASE_URL content=$OPENCODE_CONFIG_CONTENT\"");

  platform::SpawnOptions options;
  options.program = "node";
  options.args = {entry.string()};
  options.env = {{"HOME", home.path().string()}, {"OPENCODE_BIN_PATH", fake_opencode.string()}};
  platform::RunLimits limits;
  limits.timeout = std::chrono::seconds(30);
  auto out = platform::run_process(options, limits);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->status.success()) << out->stdout_data << out->stderr_data;
  EXPECT_NE(out->stdout_data.find("[Vantreel] OpenCode configured: model=vantreel/m/1"), std::string::npos)
      << out->stdout_data << out->stderr_data;
  EXPECT_NE(out->stdout_data.find("key=sk-relay url=https://relay.example/v1 "
                                  "content={\"model\":\"vantreel/m/1\",\"small_model\":\"vantreel/m/1\"}"),
            std::string::npos)
      << out->stdout_data;
  auto doc = testing::read_json(config);
  EXPECT_EQ(doc["theme"], "x");
  EXPECT_EQ(doc["provider"]["other"], nlohmann::json({{"npm", "o"}}));
  EXPECT_EQ(doc["provider"]["vantreel"],
            nlohmann::json({{"npm", "@ai-sdk/openai-compatible"},
                            {"name", "Vantreel"},
                            {"options", {{"baseURL", "https://relay.example/v1"}, {"apiKey", "sk-relay"}}},
                            {"models", {{"m/1", {{"name", "Em"}}}}}}));
  EXPECT_EQ(doc["model"], "vantreel/m/1");

  // A configuration the block cannot parse is left as it is, and OpenCode still starts.
  const std::string broken = "{\"theme\": \"x\",}";
  write_all(config, broken);
  out = platform::run_process(options, limits);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->status.success()) << out->stderr_data;
  EXPECT_NE(out->stdout_data.find("key=sk-relay"), std::string::npos) << out->stdout_data;
  EXPECT_EQ(read_all(config), broken);
}

TEST(NpmGlobalRoot, AsksNpmThenTheUsualFolders) {
  VANTREEL_POSIX_ONLY("a /bin/sh npm");
  testing::TempHome home;
  testing::FakeBin bin(true);
  const fs::path root = home.path() / "npm-root";
  fs::create_directories(root / "opencode-ai");
  bin.add_script("npm", "[ \"$1 $2\" = \"root -g\" ] && echo '" + root.string() + "'");
  EXPECT_EQ(npm_global_root("opencode-ai"), root / "opencode-ai");
  bin.add_script("npm", "exit 1");
  fs::create_directories(home.path() / ".npm-global" / "lib" / "node_modules" / "opencode-ai");
  testing::ScopedEnv no_appdata("APPDATA", std::nullopt);
  EXPECT_EQ(npm_global_root("opencode-ai"), home.path() / ".npm-global" / "lib" / "node_modules" / "opencode-ai");
  EXPECT_EQ(npm_global_root("vantreel-no-such-package"), std::nullopt);
}

// ---- Hermes ----

struct HermesCase {
  const char* name;
  const char* relay;
  std::optional<std::string> env_before, yaml_before;
  std::optional<std::string> env_after, yaml_after;  // nullopt: the file is not written
  const char* log;
};

TEST(HermesPatch, WritesEnvAndConfigFromTheRelayFile) {
  const HermesCase cases[] = {
      {"fresh, base URL gains /v1", R"({"apiKey": "sk-h", "modelId": "m", "baseUrl": "https://p.example/api/"})",
       std::nullopt, std::nullopt, "OPENAI_API_KEY=sk-h\nOPENAI_BASE_URL=https://p.example/api/v1\n",
       "model:\n  default: m\n  provider: openai-api\n  base_url: https://p.example/api/v1\n",
       "[Patcher] Hermes config written: model.default=m, base_url=https://p.example/api/v1"},
      {"user's files: their lines stay, ours replace the old ones",
       R"({"apiKey": "sk-h", "modelId": "m", "baseUrl": "https://p.example/v1/"})",
       "  OPENAI_API_KEY=old\r\nANTHROPIC_API_KEY=sk-ant\r\nLLM_MODEL=x\r\nTERMINAL=kitty\r\n",
       "model:\n  default: old\n  provider: x\n\nagent:\n  max_turns: 5\nOPENAI_BASE_URL: y\nother:\n  model:\n    a: 1\n",
       "ANTHROPIC_API_KEY=\r\nTERMINAL=kitty\r\nOPENAI_API_KEY=sk-h\r\nOPENAI_BASE_URL=https://p.example/v1\r\n",
       "\nagent:\n  max_turns: 5\nother:\nmodel:\n  default: m\n  provider: openai-api\n  base_url: https://p.example/v1\n",
       "[Patcher] Hermes config written: model.default=m, base_url=https://p.example/v1"},
      {"no base URL, values quoted where needed", R"({"apiKey": "sk h#1", "modelId": "yes"})", std::nullopt,
       "model: inline\n", "OPENAI_API_KEY='sk h#1'\n", "model:\n  default: \"yes\"\n  provider: openai-api\n",
       "[Patcher] Hermes config written: model.default=yes, base_url="},
      {"incomplete relay", R"({"apiKey": "", "modelId": "m"})", "A=1\n", std::nullopt, std::nullopt, std::nullopt,
       "[Patcher] Hermes config incomplete (missing apiKey/modelId), skipping"},
      {"invalid relay", "{", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
      {"a line break in a value", R"({"apiKey": "k\nOPENAI_BASE_URL=evil", "modelId": "m"})", "A=1\n", std::nullopt,
       std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    testing::LogCapture logs;
    const fs::path hermes = home.path() / "hermes-home";
    testing::ScopedEnv env("HERMES_HOME", "  " + hermes.string() + " ");
    write_all(home.data_dir() / "hermes.json", c.relay);
    if (c.env_before) write_all(hermes / ".env", *c.env_before);
    if (c.yaml_before) write_all(hermes / "config.yaml", *c.yaml_before);
    patch_tool("hermes");
    EXPECT_EQ(read_all(hermes / ".env"), c.env_after.value_or(c.env_before.value_or("")));
    EXPECT_EQ(read_all(hermes / "config.yaml"), c.yaml_after.value_or(c.yaml_before.value_or("")));
    if (*c.log) {
      EXPECT_TRUE(logs.contains(c.log)) << c.log;
    }
    // Keys the user had are kept aside before they go.
    const bool lost = c.env_before && c.env_after && c.env_before->find("sk-ant") != std::string::npos;
    EXPECT_EQ(fs::exists(home.data_dir() / "hermes-env.bak"), lost);
    if (lost) {
      EXPECT_EQ(read_all(home.data_dir() / "hermes-env.bak"), *c.env_before);
    }
  }
}

TEST(HermesPatch, FindsItsHomeAndSkipsWithoutARelay) {
  VANTREEL_POSIX_ONLY("a /bin/sh fake body");
  testing::TempHome home;
  testing::LogCapture logs;
  testing::ScopedEnv blank("HERMES_HOME", "   ");
  patch_tool("hermes");
  EXPECT_TRUE(logs.contains("[Patcher] Hermes config not found at " + (home.data_dir() / "hermes.json").string() +
                            ", skipping"));
  write_all(home.data_dir() / "hermes.json", R"({"apiKey": "k", "modelId": "m"})");
  patch_tool("hermes");
  EXPECT_EQ(read_all(home.path() / ".hermes" / ".env"), "OPENAI_API_KEY=k\n");
  EXPECT_TRUE(testing::is_secret_file(home.path() / ".hermes" / ".env"));
  patch_tool("aider");  // only a Debug line, which the log drops
  EXPECT_FALSE(fs::exists(home.path() / ".aider.conf.yml"));
}

}  // namespace
}  // namespace vantreel::services::tool_config
