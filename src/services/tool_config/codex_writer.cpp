#include "services/tool_config/codex_writer.hpp"
#include "services/tool_config/tool_files.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "records/load_result.hpp"
#include "services/secret_envelope.hpp"
#include "services/tool_config/codex_canonical.hpp"
#include "services/tool_config/config_text.hpp"
#include "services/tool_config/json_file.hpp"
#include "services/tool_config/relay_paths.hpp"
#include "services/tool_config/toml_text.hpp"
#include "services/tool_config/writer_common.hpp"
#include "utils/fs.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::tool_config {

namespace {

using records::ModelInfo;
using records::ToolConfigResult;

constexpr std::string_view kProxyPortMark = ":53682";

// What an apply writes, derived once from the model.
struct CodexChoice {
  std::string model_id;
  std::string display_name;
  std::string base_url;  // the provider's, trailing slashes removed
  std::string api_key;
  bool relay = false;
  bool passthrough = false;
  std::string provider_base_url;  // what config.toml points Codex at
};

// The choice, or the refusal text.
Result<CodexChoice> derive_choice(const ModelInfo& m) {
  CodexChoice c;
  c.model_id = m.model ? *m.model : m.name.value_or("");
  if (c.model_id.empty()) return make_error("Model ID is empty");
  c.display_name = m.name ? *m.name : c.model_id;
  c.base_url = without_trailing_slashes(m.base_url ? *m.base_url : std::string(kOpenAiBaseUrl));
  if (c.base_url.find(kProxyPortMark) != std::string::npos)
    return make_error(
        "Cannot use Vantreel's own Codex proxy (127.0.0.1:53682) as the provider — that would create a forwarding "
        "loop. Pick a real provider, or use the local LLM endpoint (127.0.0.1:11434).");
  c.api_key = m.api_key.value_or("");
  if (c.api_key.empty()) {
    if (c.base_url.find("127.0.0.1") == std::string::npos && c.base_url.find("localhost") == std::string::npos)
      return make_error("API Key is empty, cannot apply Codex config");
    c.api_key = kLocalPlaceholderKey;
  }
  c.relay = ModelInfo::on(m.relay_mode);
  c.passthrough = ModelInfo::on(m.responses_passthrough) && !c.relay;
  c.provider_base_url = c.relay ? c.base_url : std::string(kCodexProxyBaseUrl);
  return c;
}

// In proxy mode Codex talks only to our loopback proxy: it gets a token of this apply, and the
// provider key stays in the relay file, enveloped. In relay mode Codex holds the provider key.
struct CodexKeys {
  std::string relay_key;  // the relay file's apiKey
  std::string codex_key;  // auth.json's OPENAI_API_KEY
  std::optional<std::string> proxy_token;
};

Result<CodexKeys> codex_keys(const CodexChoice& c) {
  if (c.relay) return CodexKeys{c.api_key, c.api_key, std::nullopt};
  std::array<std::uint8_t, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return make_error("no random bytes for the proxy token");
  std::string token = encode_hex(bytes.data(), bytes.size());
  auto sealed = encrypt_api_key(c.api_key);
  if (!sealed) return make_error(sealed.error());
  return CodexKeys{std::move(*sealed), token, token};
}

nlohmann::json relay_config(const CodexChoice& c, const CodexKeys& keys) {
  nlohmann::json relay = {
      {"actualModel", c.model_id},      {"apiKey", keys.relay_key},
      {"baseUrl", c.base_url},          {"displayModel", kCodexDisplayModel},
      {"modelName", c.display_name},    {"providerId", kCodexProviderId},
      {"relayMode", c.relay},           {"responsesPassthrough", c.passthrough},
  };
  if (keys.proxy_token) relay["proxyToken"] = *keys.proxy_token;
  return relay;
}

Result<void> write_config_toml(const std::filesystem::path& path, std::string_view provider_base_url) {
  ensure_parent_dir(path);
  records::FileText old = records::read_text_file(path);
  if (old.state == records::LoadState::Unreadable)
    return make_error(fmt::format("{} exists but could not be read ({}); it was left as it is", platform::shown_path(path), old.error));
  std::string text = keep_line_ends(old.text, write_codex_canonical_config(old.text, provider_base_url));
  if (old.state == records::LoadState::Loaded && text == old.text) return {};
  return write_tool_file(path, text);
}

// The key Codex uses for provider `provider`: auth.json's OPENAI_API_KEY, else the variable the
// provider's env_key names.
std::optional<std::string> codex_key(const std::filesystem::path& codex_dir, std::string_view config,
                                     std::string_view section) {
  if (auto auth = read_json_file(codex_dir / "auth.json"); auth && auth->is_object()) {
    auto it = auth->find("OPENAI_API_KEY");
    if (it != auth->end() && it->is_string()) return it->get<std::string>();
  }
  if (section.empty()) return std::nullopt;
  std::string env_key = read_toml_section_value(config, section, "env_key");
  if (env_key.empty()) return std::nullopt;
  const char* value = std::getenv(env_key.c_str());
  if (value == nullptr || !utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string_view codex_tool_label(std::string_view tool_id) {
  return tool_id == "codexdesktop" ? "Codex Desktop" : "Codex CLI";
}

ToolConfigResult apply_codex(std::string_view tool_id, const ModelInfo& model) {
  auto choice = derive_choice(model);
  if (!choice) return ToolConfigResult::failure(choice.error());
  const CodexChoice& c = *choice;

  const std::filesystem::path codex_dir = home_path(".codex");
  const std::filesystem::path data_dir = home_data_dir();
  if (auto written = write_config_toml(codex_dir / "config.toml", c.provider_base_url); !written)
    return ToolConfigResult::failure(fmt::format("Codex config error: {}", written.error()));

  const std::filesystem::path auth = codex_dir / "auth.json";
  if (auto kept = keep_first_backup(auth, data_dir / "codex-auth.bak.json"); !kept)
    return ToolConfigResult::failure(fmt::format("Codex auth.json error: {}", kept.error()));
  auto keys = codex_keys(c);
  if (!keys) return ToolConfigResult::failure(fmt::format("Codex relay file error: {}", keys.error()));
  ensure_parent_dir(auth);
  const nlohmann::json auth_json = {{"OPENAI_API_KEY", keys->codex_key}};
  if (auto written = write_tool_file(auth, auth_json.dump(2), kSecretFileMode); !written)
    return ToolConfigResult::failure(fmt::format("Codex auth.json error: {}", written.error()));

  if (auto written = write_json_file(data_dir / "codex.json", relay_config(c, *keys), kSecretFileMode); !written)
    return ToolConfigResult::failure(fmt::format("Codex relay file error: {}", written.error()));

  return ToolConfigResult::ok(fmt::format("Model \"{}\" configured for {}.", c.display_name, codex_tool_label(tool_id)));
}

std::optional<ModelInfo> read_codex_model() {
  if (!platform::home_dir()) return std::nullopt;
  const std::filesystem::path codex_dir = home_path(".codex");
  auto text = read_file(codex_dir / "config.toml");
  if (!text || !utf8::is_valid(*text)) return std::nullopt;

  std::string model = toml_top_level_value(*text, "model");
  if (model.empty()) return std::nullopt;
  const std::string provider = toml_top_level_value(*text, "model_provider");
  const std::string section = provider.empty() ? std::string() : fmt::format("model_providers.{}", provider);
  const auto relay = read_json_file(home_data_dir() / "codex.json");
  auto relay_text = [&](const char* key) -> std::optional<std::string> {
    if (!relay || !relay->is_object()) return std::nullopt;
    auto it = relay->find(key);
    if (it == relay->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };

  std::optional<std::string> base_url;
  bool through_proxy = false;
  if (!section.empty()) {
    std::string value = read_toml_section_value(*text, section, "base_url");
    through_proxy = value.find(kProxyPortMark) != std::string::npos;
    // Pointing at the proxy: the provider's own URL is in the relay file, never the proxy's.
    if (through_proxy) base_url = relay_text("baseUrl");
    else if (!value.empty()) base_url = std::move(value);
  }
  if (provider == kCodexProviderId && relay && relay->is_object()) {
    // A present actualModel decides, even when it is not a text.
    const char* key = relay->contains("actualModel") ? "actualModel" : "modelName";
    if (auto id = relay_text(key)) model = *id;
  }

  ModelInfo info;
  info.name = model;
  info.model = model;
  info.base_url = std::move(base_url);
  // Through the proxy, auth.json holds only the loopback token: the key is the relay file's
  // (enveloped, or in clear from an older build).
  auto relay_key = through_proxy ? relay_text("apiKey") : std::nullopt;
  info.api_key = relay_key ? decrypt_api_key(*relay_key) : codex_key(codex_dir, *text, section);
  info.protocol = "openai";
  return info;
}

}  // namespace vantreel::services::tool_config
