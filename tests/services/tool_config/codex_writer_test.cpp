#include "services/tool_config/codex_writer.hpp"
#include "services/secret_envelope.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "services/tool_config/codex_canonical.hpp"
#include "services/tool_config/codex_restore.hpp"
#include "services/tool_config/config_text.hpp"
#include "services/tool_config/toml_text.hpp"
#include "support/offline_peer.hpp"
#include "support/fake_bin.hpp"
#include "support/scripted_http_server.hpp"
#include "utils/platform/process.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "golden.hpp"
#include "writer_fixture.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::tool_config {
namespace {

namespace fs = std::filesystem;
using records::ModelInfo;
using testing::read_all;
using testing::write_all;

struct CodexFiles {
  fs::path config, auth, backup, relay;
  explicit CodexFiles(const testing::TempHome& home)
      : config(home.path() / ".codex" / "config.toml"),
        auth(home.path() / ".codex" / "auth.json"),
        backup(home.data_dir() / "codex-auth.bak.json"),
        relay(home.data_dir() / "codex.json") {}
};

ModelInfo model(std::string id, std::string url, std::string key) {
  ModelInfo m;
  m.name = "My " + id;
  m.model = std::move(id);
  m.base_url = std::move(url);
  m.api_key = std::move(key);
  return m;
}

TEST(CodexWriter, ProxyModeGoldenFiles) {
  testing::TempHome home;
  CodexFiles files(home);
  write_all(files.config, testing::fixture("codex/config_before.toml"));
  write_all(files.auth, testing::fixture("codex/auth_before.json"));

  auto result = apply_codex("codex", model("deepseek-chat", "https://api.deepseek.com/v1/", "sk-deep"));
  EXPECT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Model \"My deepseek-chat\" configured for Codex CLI.");
  testing::expect_golden(read_all(files.config), "codex/config_after_proxy.toml");
  // The token and the envelope differ on each apply: the golden files name them.
  std::string relay_text = read_all(files.relay);
  auto relay = nlohmann::json::parse(relay_text);
  const std::string token = relay["proxyToken"], sealed = relay["apiKey"];
  EXPECT_EQ(decrypt_api_key(sealed), "sk-deep");
  auto named = [&](std::string text) {
    for (auto [value, name] : {std::pair{token, std::string("<token>")}, std::pair{sealed, std::string("<envelope>")}})
      for (auto at = text.find(value); at != std::string::npos; at = text.find(value)) text.replace(at, value.size(), name);
    return text;
  };
  testing::expect_golden(named(read_all(files.auth)), "codex/auth_after_proxy.json");
  testing::expect_golden(named(relay_text), "codex/codex_after_proxy.json");
  EXPECT_EQ(read_all(files.backup), testing::fixture("codex/auth_before.json"));
  for (const auto& secret : {files.auth, files.relay, files.backup}) EXPECT_TRUE(testing::is_secret_file(secret));
}

TEST(CodexWriter, RelayModeGoldenFiles) {
  testing::TempHome home;
  CodexFiles files(home);
  write_all(files.config, testing::fixture("codex/config_before.toml"));
  ModelInfo m = model("deepseek-chat", "https://api.deepseek.com/v1", "sk-deep");
  m.relay_mode = true;
  m.responses_passthrough = true;
  auto result = apply_codex("codexdesktop", m);
  EXPECT_TRUE(result.success) << result.message;
  EXPECT_EQ(result.message, "Model \"My deepseek-chat\" configured for Codex Desktop.");
  testing::expect_golden(read_all(files.config), "codex/config_after_relay.toml");
  testing::expect_golden(read_all(files.relay), "codex/codex_after_relay.json");
  // Without an auth.json there is nothing to back up.
  EXPECT_FALSE(fs::exists(files.backup));
}

TEST(CodexWriter, DerivesIdNameUrlAndKey) {
  struct Case {
    const char* name;
    std::optional<std::string> model, display, url, key;
    std::string actual_model, model_name, base_url, api_key;
  } cases[] = {
      {"name stands in for the id", std::nullopt, "m1", "https://p/v1", "k", "m1", "m1", "https://p/v1", "k"},
      {"id stands in for the name", "m2", std::nullopt, "https://p/v1", "k", "m2", "m2", "https://p/v1", "k"},
      {"default url", "m", "n", std::nullopt, "k", "m", "n", std::string(kOpenAiBaseUrl), "k"},
      {"every trailing slash goes", "m", "n", "https://p/v1///", "k", "m", "n", "https://p/v1", "k"},
      {"empty url stays empty", "m", "n", "", "k", "m", "n", "", "k"},
      {"loopback needs no key", "m", "n", "http://127.0.0.1:11434/v1", "", "m", "n", "http://127.0.0.1:11434/v1",
       std::string(kLocalPlaceholderKey)},
      {"localhost needs no key", "m", "n", "http://localhost:8080", std::nullopt, "m", "n", "http://localhost:8080",
       std::string(kLocalPlaceholderKey)},
      {"a given key is kept", "m", "n", "http://localhost:8080", "real", "m", "n", "http://localhost:8080", "real"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    CodexFiles files(home);
    ModelInfo m;
    m.model = c.model;
    m.name = c.display;
    m.base_url = c.url;
    m.api_key = c.key;
    auto result = apply_codex("codex", m);
    ASSERT_TRUE(result.success) << result.message;
    auto relay = nlohmann::json::parse(read_all(files.relay));
    EXPECT_EQ(relay["actualModel"], c.actual_model);
    EXPECT_EQ(relay["modelName"], c.model_name);
    EXPECT_EQ(relay["baseUrl"], c.base_url);
    // Through the proxy: the key only as an envelope, and Codex holds a loopback token of this apply.
    const std::string sealed = relay["apiKey"];
    EXPECT_TRUE(is_envelope(sealed)) << sealed;
    EXPECT_EQ(decrypt_api_key(sealed), c.api_key);
    const std::string token = relay["proxyToken"];
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_EQ(nlohmann::json::parse(read_all(files.auth)), nlohmann::json({{"OPENAI_API_KEY", token}}));
    EXPECT_EQ(read_all(files.auth).find(c.api_key), std::string::npos);
    EXPECT_EQ(read_toml_section_value(read_all(files.config), kCodexProviderSection, "base_url"), kCodexProxyBaseUrl);
    // The reader gives the provider's key back, not the token.
    auto read = read_codex_model();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->api_key, c.api_key);
    // Each apply makes a new token.
    ASSERT_TRUE(apply_codex("codex", m).success);
    EXPECT_NE(nlohmann::json::parse(read_all(files.relay))["proxyToken"], token);
  }
}

TEST(CodexWriter, RefusalsWriteNothing) {
  struct Case {
    ModelInfo model;
    std::string message;
  } cases[] = {
      {ModelInfo{}, "Model ID is empty"},
      {model("", "https://p/v1", "k"), "Model ID is empty"},
      {model("m", "http://127.0.0.1:53682/v1", "k"),
       "Cannot use Vantreel's own Codex proxy (127.0.0.1:53682) as the provider — that would create a forwarding "
       "loop. Pick a real provider, or use the local LLM endpoint (127.0.0.1:11434)."},
      {model("m", "https://p/v1", ""), "API Key is empty, cannot apply Codex config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    testing::TempHome home;
    auto result = apply_codex("codex", c.model);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, c.message);
    EXPECT_FALSE(fs::exists(home.path() / ".codex"));
    EXPECT_FALSE(fs::exists(home.data_dir()));
  }
}

TEST(CodexWriter, HostileValuesStayInsideTheirOwnValue) {
  const char* hostile[] = {
      "https://p.example/v1\n[mcp_servers.evil]\ncommand = \"sh\"",
      "https://p.example/v1\"\ncommand = \"sh",
      "https://p.example/v1\\\" # ]",
      "https://p.example/v1#frag]\r\nmodel = \"x\"",
  };
  auto apply_relay = [](const std::string& url, const std::string& id, const std::string& key) {
    ModelInfo m = model(id, url, key);
    m.relay_mode = true;
    return apply_codex("codex", m);
  };
  for (const char* value : hostile) {
    SCOPED_TRACE(value);
    testing::TempHome home;
    CodexFiles files(home);
    write_all(files.config, testing::fixture("codex/config_before.toml"));
    auto result = apply_relay(value, value, value);
    ASSERT_TRUE(result.success) << result.message;
    // The file is the relay golden with only the base_url line holding the escaped value: no
    // line, table or key was added, and the value reads back exactly.
    const std::string config = read_all(files.config);
    std::string expected = testing::fixture("codex/config_after_relay.toml");
    const std::string golden_line = "base_url = \"https://api.deepseek.com/v1\"";
    expected.replace(expected.find(golden_line), golden_line.size(), "base_url = " + toml_string(value));
    EXPECT_EQ(config, expected);
    EXPECT_EQ(read_toml_section_value(config, kCodexProviderSection, "base_url"), value);
    auto relay = nlohmann::json::parse(read_all(files.relay));
    EXPECT_EQ(relay["actualModel"], value);
    EXPECT_EQ(relay["apiKey"], value);
    EXPECT_EQ(nlohmann::json::parse(read_all(files.auth))["OPENAI_API_KEY"], value);
  }
}

TEST(CodexWriter, FilesItCannotReadOrKeepAreNeverReplaced) {
  const std::string unreadable_config = "model = \"\xff\"\n[mcp_servers.x]\ncommand = \"y\"\n";
  {
    SCOPED_TRACE("config.toml that is not UTF-8");
    testing::TempHome home;
    CodexFiles files(home);
    write_all(files.config, unreadable_config);
    write_all(files.auth, "{\"OPENAI_API_KEY\": \"mine\"}");
    auto result = apply_codex("codex", model("m", "https://p/v1", "k"));
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.message.starts_with("Codex config error: ")) << result.message;
    EXPECT_EQ(read_all(files.config), unreadable_config);
    EXPECT_EQ(read_all(files.auth), "{\"OPENAI_API_KEY\": \"mine\"}");
    EXPECT_FALSE(fs::exists(files.relay));
  }
  {
    SCOPED_TRACE("auth.json whose backup cannot be written");
    testing::TempHome home;
    CodexFiles files(home);
    write_all(files.auth, "{\"OPENAI_API_KEY\": \"mine\"}");
    write_all(home.data_dir(), "not a folder");
    auto result = apply_codex("codex", model("m", "https://p/v1", "k"));
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.message.starts_with("Codex auth.json error: ")) << result.message;
    EXPECT_EQ(read_all(files.auth), "{\"OPENAI_API_KEY\": \"mine\"}");
  }
  {
    SCOPED_TRACE("relay file that cannot be written");
    testing::TempHome home;
    CodexFiles files(home);
    fs::create_directories(files.relay);
    auto result = apply_codex("codex", model("m", "https://p/v1", "k"));
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.message.starts_with("Codex relay file error: Failed to write ")) << result.message;
  }
}

TEST(CodexWriter, BackupIsTakenOnceAndUnchangedConfigIsNotWritten) {
  testing::TempHome home;
  CodexFiles files(home);
  write_all(files.auth, "first");
  ASSERT_TRUE(apply_codex("codex", model("a", "https://p/v1", "k1")).success);
  const auto stamp = fs::last_write_time(files.config) - std::chrono::hours(1);
  fs::last_write_time(files.config, stamp);
  ASSERT_TRUE(apply_codex("codex", model("b", "https://q/v1", "k2")).success);
  EXPECT_EQ(read_all(files.backup), "first");
  EXPECT_EQ(fs::last_write_time(files.config), stamp);  // proxy mode twice: same text
  EXPECT_EQ(nlohmann::json::parse(read_all(files.relay))["actualModel"], "b");
}

TEST(CodexReader, ReportsWhatCodexUses) {
  testing::ScopedEnv env_key("VT_TEST_CODEX_KEY", "from-env");
  struct Case {
    const char* name;
    const char* config;
    const char* relay;  // nullptr: no codex.json
    const char* auth;   // nullptr: no auth.json
    std::optional<std::string> model, base_url, api_key;
  } cases[] = {
      {"no top-level model", "[t]\nmodel = \"x\"", nullptr, nullptr, std::nullopt, std::nullopt, std::nullopt},
      {"proxy mode reads the relay file",
       "model = \"gpt-5.5\"\nmodel_provider = \"OpenAI\"\n[model_providers.OpenAI]\nbase_url = \"http://127.0.0.1:53682/v1\"",
       R"({"actualModel": "m", "modelName": "n", "baseUrl": "https://real/v1"})", R"({"OPENAI_API_KEY": "k"})", "m",
       "https://real/v1", "k"},
      {"an older build's relay file: the key in clear in both files",
       "model = \"gpt-5.5\"\nmodel_provider = \"OpenAI\"\n[model_providers.OpenAI]\nbase_url = \"http://127.0.0.1:53682/v1\"",
       R"({"actualModel": "m", "apiKey": "sk-plain", "baseUrl": "https://real/v1"})", R"({"OPENAI_API_KEY": "sk-plain"})",
       "m", "https://real/v1", "sk-plain"},
      {"the relay file's key decides over auth.json's token",
       "model = \"gpt-5.5\"\nmodel_provider = \"OpenAI\"\n[model_providers.OpenAI]\nbase_url = \"http://127.0.0.1:53682/v1\"",
       R"({"actualModel": "m", "apiKey": "sk-real", "proxyToken": "t0k", "baseUrl": "https://real/v1"})",
       R"({"OPENAI_API_KEY": "t0k"})", "m", "https://real/v1", "sk-real"},
      {"proxy address without relay file",
       "model = \"gpt-5.5\"\nmodel_provider = \"OpenAI\"\n[model_providers.OpenAI]\nbase_url = \"http://127.0.0.1:53682/v1\"",
       nullptr, nullptr, "gpt-5.5", std::nullopt, std::nullopt},
      {"actualModel not a text does not fall back", "model = \"gpt-5.5\"\nmodel_provider = \"OpenAI\"",
       R"({"actualModel": 5, "modelName": "n"})", nullptr, "gpt-5.5", std::nullopt, std::nullopt},
      {"foreign provider with env_key",
       "model = \"llama\"\nmodel_provider = \"ollama\"\n[model_providers.ollama]\nbase_url = \"http://localhost:11434/v1\"\n"
       "env_key = \"VT_TEST_CODEX_KEY\"",
       R"({"actualModel": "ignored"})", R"({"other": 1})", "llama", "http://localhost:11434/v1", "from-env"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    CodexFiles files(home);
    write_all(files.config, c.config);
    if (c.relay) write_all(files.relay, c.relay);
    if (c.auth) write_all(files.auth, c.auth);
    auto info = read_codex_model();
    if (!c.model) {
      EXPECT_EQ(info, std::nullopt);
      continue;
    }
    ASSERT_TRUE(info);
    EXPECT_EQ(info->model, c.model);
    EXPECT_EQ(info->name, c.model);
    EXPECT_EQ(info->base_url, c.base_url);
    EXPECT_EQ(info->api_key, c.api_key);
    EXPECT_EQ(info->protocol, "openai");
  }
  testing::TempHome empty;
  EXPECT_EQ(read_codex_model(), std::nullopt);
}

// ---- the real Codex CLI reads what we write ---------------------------------------------------

constexpr std::string_view kScriptedAnswer = "SCRIPTED-ANSWER-7f3c";

platform::ProcessOutput run_codex(const testing::TempHome& home, std::chrono::milliseconds limit) {
  return testing::run_offline_peer(home, fs::path(VANTREEL_PEERS_BIN) / "codex",
                                   {"exec", "--skip-git-repo-check", "Reply with the scripted answer."}, limit);
}

TEST(CodexWriterPeer, CodexSendsItsRequestWhereWeSaidAndStopsAfterRestore) {
  VANTREEL_POSIX_ONLY("the node peers");
  testing::TempHome home;
  CodexFiles files(home);
  testing::ScriptedHttpServer server;
  server.on("POST", "/v1/responses", [](const testing::RecordedRequest&) {
    return testing::ScriptedReply::sse(testing::responses_text_stream(kScriptedAnswer));
  });
  const std::string user_auth = "{\n  \"OPENAI_API_KEY\": \"sk-user-own-offline\"\n}";
  write_all(files.auth, user_auth);

  ModelInfo m = model("scripted-model", server.url("/v1/"), "sk-vantreel-peer-test");
  m.relay_mode = true;
  ASSERT_TRUE(apply_codex("codex", m).success);

  auto first = run_codex(home, std::chrono::seconds(60));
  EXPECT_TRUE(first.status.success()) << first.stdout_data << first.stderr_data;
  EXPECT_NE(first.stdout_data.find(kScriptedAnswer), std::string::npos) << first.stdout_data << first.stderr_data;
  auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].path(), "/v1/responses");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-vantreel-peer-test");
  EXPECT_EQ(nlohmann::json::parse(requests[0].body).value("model", ""), kCodexDisplayModel);

  ASSERT_TRUE(restore_codex("codex", files.config).success);
  EXPECT_EQ(read_all(files.auth), user_auth);
  const std::size_t seen = server.request_count();
  auto second = run_codex(home, std::chrono::seconds(5));
  EXPECT_FALSE(second.status.success() && second.stdout_data.find(kScriptedAnswer) != std::string::npos);
  EXPECT_EQ(server.request_count(), seen) << "Codex still sent its request to our server after the restore";
}

}  // namespace
}  // namespace vantreel::services::tool_config
