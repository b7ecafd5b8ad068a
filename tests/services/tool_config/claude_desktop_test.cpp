#include "services/tool_config/claude_desktop.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::tool_config {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_all;
using testing::write_all;

struct ClaudeFiles {
  explicit ClaudeFiles(const testing::TempHome& home) : dirs(claude_desktop_dirs_in(home.path() / "AppData" / "Local")) {}
  ClaudeDesktopDirs dirs;
  fs::path profile() const { return dirs.library / (std::string(kClaudeProfileId) + ".json"); }
  fs::path meta() const { return dirs.library / "_meta.json"; }
  static json read(const fs::path& p) { return json::parse(read_all(p)); }
};

records::ModelInfo model(std::string url, std::optional<std::string> key) {
  records::ModelInfo m;
  m.name = "Opus";
  m.model = "opus-x";
  m.anthropic_url = std::move(url);
  m.api_key = std::move(key);
  return m;
}

constexpr std::string_view kConfigured =
    "Claude Desktop configured. Please fully quit and reopen Claude Desktop for the change to take effect.";

TEST(ClaudeDesktop, ProxyModeSendsClaudeToTheProxyWithAGatewayKeyOfItsOwn) {
  VANTREEL_POSIX_ONLY("mode bits");
  testing::TempHome home;
  ClaudeFiles files(home);
  write_all(files.dirs.config, R"({"zeta": 1, "deploymentMode": "1p", "alpha": {"b": 2}})");

  auto result = apply_claude_desktop_in(files.dirs, model(" https://api.example.com/anthropic// ", "sk-real"));
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, kConfigured);

  EXPECT_EQ(read_all(files.dirs.config), "{\n  \"alpha\": {\n    \"b\": 2\n  },\n  \"deploymentMode\": \"3p\",\n  \"zeta\": 1\n}");
  EXPECT_EQ(ClaudeFiles::read(files.dirs.config_3p), (json{{"deploymentMode", "3p"}}));
  auto relay = ClaudeFiles::read(claude_desktop_relay_path());
  const std::string key = relay.value(std::string(kGatewayKeyMember), "");
  EXPECT_TRUE(is_gateway_key(key)) << key;
  EXPECT_NE(key, "gate-pass-quartz-fig");
  relay.erase(std::string(kGatewayKeyMember));
  EXPECT_EQ(relay, (json{{"actualModel", "opus-x"},
                         {"apiKey", "sk-real"},
                         {"baseUrl", "https://api.example.com/anthropic"},
                         {"modelName", "Opus"},
                         {"relayMode", false}}));
  EXPECT_EQ(fs::status(claude_desktop_relay_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ClaudeFiles::read(files.profile()),
            (json{{"disableDeploymentModeChooser", true},
                  {"inferenceGatewayApiKey", key},
                  {"inferenceGatewayAuthScheme", "bearer"},
                  {"inferenceGatewayBaseUrl", "http://127.0.0.1:53682"},
                  {"inferenceModels", json::array({{{"labelOverride", "opus-x"}, {"name", "claude-opus-4-8"}}})},
                  {"inferenceProvider", "gateway"}}));
  EXPECT_EQ(ClaudeFiles::read(files.meta()),
            (json{{"appliedId", kClaudeProfileId}, {"entries", json::array({{{"id", kClaudeProfileId}, {"name", "Vantreel"}}})}}));

  // A later apply keeps the key Claude Desktop already holds; a fresh home gets another one.
  ASSERT_TRUE(apply_claude_desktop_in(files.dirs, model("https://other.example", "sk-2")).success);
  EXPECT_EQ(ClaudeFiles::read(claude_desktop_relay_path())[std::string(kGatewayKeyMember)], key);
  EXPECT_EQ(ClaudeFiles::read(files.profile())["inferenceGatewayApiKey"], key);
  {
    testing::TempHome other;
    ClaudeFiles other_files(other);
    ASSERT_TRUE(apply_claude_desktop_in(other_files.dirs, model("https://api.example.com", "sk")).success);
    EXPECT_NE(ClaudeFiles::read(claude_desktop_relay_path())[std::string(kGatewayKeyMember)], key);
  }

  // Restore puts both configurations on "1p", keeps their other members and removes our files.
  auto restored = restore_claude_desktop_in(files.dirs);
  EXPECT_TRUE(restored.success);
  EXPECT_EQ(restored.message, "Claude Desktop restored to official provider. Please fully quit and reopen Claude Desktop.");
  EXPECT_EQ(ClaudeFiles::read(files.dirs.config), (json{{"alpha", {{"b", 2}}}, {"deploymentMode", "1p"}, {"zeta", 1}}));
  EXPECT_EQ(ClaudeFiles::read(files.dirs.config_3p), (json{{"deploymentMode", "1p"}}));
  EXPECT_FALSE(fs::exists(files.profile()));
  EXPECT_FALSE(fs::exists(files.meta()));
  EXPECT_FALSE(fs::exists(claude_desktop_relay_path()));
}

TEST(ClaudeDesktop, RelayModeGivesClaudeTheProvidersOwnUrlAndKey) {
  testing::TempHome home;
  ClaudeFiles files(home);
  auto m = model("http://localhost:8080/", std::nullopt);
  m.relay_mode = true;
  m.model = "";
  m.one_m_context = true;
  ASSERT_TRUE(apply_claude_desktop_in(files.dirs, m).success);
  auto profile = ClaudeFiles::read(files.profile());
  EXPECT_EQ(profile["inferenceGatewayApiKey"], "dummy-key-abc");
  EXPECT_EQ(profile["inferenceGatewayBaseUrl"], "http://localhost:8080");
  EXPECT_EQ(profile["inferenceModels"],
            json::array({{{"labelOverride", ""}, {"name", "claude-opus-4-8"}, {"supports1m", true}}}));
  auto relay = ClaudeFiles::read(claude_desktop_relay_path());
  EXPECT_EQ(relay["apiKey"], "dummy-key-abc");
  EXPECT_EQ(relay["relayMode"], true);
  // Written in relay mode too: should a request come to the proxy's relay, it must carry the key.
  ASSERT_TRUE(relay.contains(kGatewayKeyMember));
  EXPECT_TRUE(is_gateway_key(relay[std::string(kGatewayKeyMember)].get<std::string>()));

  auto read = read_claude_desktop_model();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->anthropic_url, "http://localhost:8080");
  EXPECT_EQ(read->protocol, "anthropic");
  EXPECT_EQ(read->api_key, "dummy-key-abc");
  EXPECT_EQ(read->model, std::nullopt);
}

TEST(ClaudeDesktop, RefusalsAndFilesWeCannotRead) {
  testing::TempHome home;
  ClaudeFiles files(home);
  struct Case {
    records::ModelInfo m;
    std::string message;
  };
  records::ModelInfo empty_anthropic = model("", "sk");
  empty_anthropic.base_url = "https://fallback.example";  // not consulted: anthropicUrl is set
  const Case cases[] = {
      {empty_anthropic, "Base URL is empty. Pick a model first."},
      {model("//", std::nullopt), "API Key is empty, cannot apply Claude Desktop config."},
      {model("https://remote.example", ""), "API Key is empty, cannot apply Claude Desktop config."},
  };
  for (const auto& c : cases) {
    auto result = apply_claude_desktop_in(files.dirs, c.m);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.message);
  }
  EXPECT_EQ(apply_claude_desktop_in(std::nullopt, model("https://a", "k")).message,
            "Claude Desktop is only supported on macOS and Windows.");
  EXPECT_EQ(restore_claude_desktop_in(std::nullopt).message,
            "Claude Desktop is not supported on this OS \u2014 nothing to restore.");
  EXPECT_FALSE(fs::exists(files.dirs.config)) << "a refused apply wrote nothing";

  const std::string broken = "{ \"deploymentMode\": \"1p\", // mine\n }";
  write_all(files.dirs.config_3p, broken);
  auto applied = apply_claude_desktop_in(files.dirs, model("https://a.example", "k"));
  EXPECT_FALSE(applied.success);
  EXPECT_TRUE(applied.message.starts_with("Failed to set Claude-3p config to 3p mode: ")) << applied.message;
  EXPECT_EQ(read_all(files.dirs.config_3p), broken);
  auto restored = restore_claude_desktop_in(files.dirs);
  EXPECT_FALSE(restored.success);
  EXPECT_EQ(read_all(files.dirs.config_3p), broken);
  EXPECT_EQ(ClaudeFiles::read(files.dirs.config), (json{{"deploymentMode", "1p"}}));
}

}  // namespace
}  // namespace vantreel::services::tool_config
