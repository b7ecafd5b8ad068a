#include "services/tool_config/claude_desktop.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <nlohmann/json.hpp>
#include <system_error>

#include "services/secret_envelope.hpp"
#include "services/tool_config/codex_canonical.hpp"
#include "services/tool_config/codex_writer.hpp"
#include "services/tool_config/config_text.hpp"
#include "services/tool_config/json_file.hpp"
#include "services/tool_config/writer_common.hpp"
#include "services/tool_config/relay_paths.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/windows_apps.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::tool_config {

namespace fs = std::filesystem;
using nlohmann::json;
using records::ToolConfigResult;

namespace {

constexpr std::string_view kTarget = kWriterLogTarget;
constexpr std::string_view kProfileName = "Vantreel";

// The key kept in the relay file, else a fresh one; nothing when the system gives no random bytes.
std::optional<std::string> gateway_key() {
  if (auto relay = read_json_file(claude_desktop_relay_path()); relay && relay->is_object()) {
    auto kept = relay->find(kGatewayKeyMember);
    if (kept != relay->end() && kept->is_string() && is_gateway_key(kept->get_ref<const std::string&>()))
      return kept->get<std::string>();
  }
  std::array<std::uint8_t, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  return encode_hex(bytes.data(), bytes.size());
}

void remove_if_present(const fs::path& path) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec) fs::remove(path, ec);
}

}  // namespace

bool is_gateway_key(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

ClaudeDesktopDirs claude_desktop_dirs_in(const fs::path& local_app_data) {
  fs::path p3 = local_app_data / "Claude-3p";
  return {local_app_data / "Claude" / "claude_desktop_config.json", p3 / "claude_desktop_config.json",
          p3 / "configLibrary"};
}

std::optional<ClaudeDesktopDirs> claude_desktop_dirs() {
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  if (auto local = platform::local_app_data()) return claude_desktop_dirs_in(*local);
#ifdef _WIN32
  return claude_desktop_dirs_in(*home / "AppData" / "Local");
#else
  return std::nullopt;  // Claude Desktop keeps no such folders here
#endif
}

fs::path claude_desktop_relay_path() { return home_data_dir() / std::string(kClaudeRelayFile); }

Result<void> set_claude_deployment_mode(const fs::path& config, std::string_view mode) {
  auto doc = load_json_object(config);
  if (!doc) return make_error(doc.error());
  (*doc)["deploymentMode"] = mode;
  return write_json_file(config, *doc);
}

ToolConfigResult apply_claude_desktop(const records::ModelInfo& model) {
  return apply_claude_desktop_in(claude_desktop_dirs(), model);
}

ToolConfigResult apply_claude_desktop_in(const std::optional<ClaudeDesktopDirs>& dirs, const records::ModelInfo& model) {
  if (!dirs) return ToolConfigResult::failure("Claude Desktop is only supported on macOS and Windows.");

  std::string url(utf8::trim(model.anthropic_url ? *model.anthropic_url : model.base_url.value_or("")));
  if (url.empty()) return ToolConfigResult::failure("Base URL is empty. Pick a model first.");
  while (!url.empty() && url.back() == '/') url.pop_back();

  const std::string id = model.model ? *model.model : model.name.value_or("");
  std::string key;
  if (model.api_key && !model.api_key->empty()) key = *model.api_key;
  else if (is_local_url(url)) key = kLocalPlaceholderKey;
  else return ToolConfigResult::failure("API Key is empty, cannot apply Claude Desktop config.");

  const bool relay = records::ModelInfo::on(model.relay_mode);
  // Written in either mode: the proxy's relay serves only a request that carries it.
  std::optional<std::string> gateway = gateway_key();
  if (!gateway) return ToolConfigResult::failure("Failed to make the Claude Desktop gateway key: no random bytes");

  if (auto set = set_claude_deployment_mode(dirs->config, "3p"); !set)
    return ToolConfigResult::failure(fmt::format("Failed to set Claude config to 3p mode: {}", set.error()));
  if (auto set = set_claude_deployment_mode(dirs->config_3p, "3p"); !set)
    return ToolConfigResult::failure(fmt::format("Failed to set Claude-3p config to 3p mode: {}", set.error()));
  ensure_parent_dir(dirs->library / "_meta.json");  // a failure shows in the profile write

  json entry{{"labelOverride", id}, {"name", relay && !id.empty() ? id : std::string(kClaudeDefaultModel)}};
  if (records::ModelInfo::on(model.one_m_context)) entry["supports1m"] = true;
  json profile{{"disableDeploymentModeChooser", true},
               {"inferenceGatewayApiKey", relay ? key : *gateway},
               {"inferenceGatewayAuthScheme", "bearer"},
               {"inferenceGatewayBaseUrl", relay ? url : fmt::format("http://127.0.0.1:{}", kCodexProxyPort)},
               {"inferenceModels", json::array({entry})},
               {"inferenceProvider", "gateway"}};
  const fs::path profile_path = dirs->library / (std::string(kClaudeProfileId) + ".json");
  if (auto written = write_json_file(profile_path, profile, kSecretFileMode); !written)
    return ToolConfigResult::failure(fmt::format("Failed to write Claude Desktop profile: {}", written.error()));

  json index{{"appliedId", kClaudeProfileId},
             {"entries", json::array({json{{"id", kClaudeProfileId}, {"name", kProfileName}}})}};
  // The profile file is what counts: a failed index is only logged.
  if (auto written = write_json_file(dirs->library / "_meta.json", index); !written)
    log::warnf(kTarget, "[ToolConfigManager] {}", written.error());

  json relay_file{{"actualModel", id},
                  {"apiKey", key},
                  {"baseUrl", url},
                  {"modelName", model.name ? *model.name : id},
                  {"relayMode", relay}};
  relay_file[std::string(kGatewayKeyMember)] = *gateway;
  if (auto written = write_json_file(claude_desktop_relay_path(), relay_file, kSecretFileMode); !written)
    return ToolConfigResult::failure(fmt::format("Failed to write Claude Desktop relay file: {}", written.error()));
  return ToolConfigResult::ok(
      "Claude Desktop configured. Please fully quit and reopen Claude Desktop for the change to take effect.");
}

ToolConfigResult restore_claude_desktop() { return restore_claude_desktop_in(claude_desktop_dirs()); }

ToolConfigResult restore_claude_desktop_in(const std::optional<ClaudeDesktopDirs>& dirs) {
  if (!dirs) return ToolConfigResult::ok("Claude Desktop is not supported on this OS \u2014 nothing to restore.");
  // A restore never creates a file the user does not have.
  auto first = path_exists(dirs->config) ? set_claude_deployment_mode(dirs->config, "1p") : Result<void>();
  auto second = path_exists(dirs->config_3p) ? set_claude_deployment_mode(dirs->config_3p, "1p") : Result<void>();
  remove_if_present(dirs->library / (std::string(kClaudeProfileId) + ".json"));
  remove_if_present(dirs->library / "_meta.json");
  remove_if_present(claude_desktop_relay_path());
  // A configuration we could not read still says "3p": that is no restore to report as done.
  if (!first) return ToolConfigResult::failure(fmt::format("Failed to set Claude config to 1p mode: {}", first.error()));
  if (!second)
    return ToolConfigResult::failure(fmt::format("Failed to set Claude-3p config to 1p mode: {}", second.error()));
  return ToolConfigResult::ok(
      "Claude Desktop restored to official provider. Please fully quit and reopen Claude Desktop.");
}

std::optional<records::ModelInfo> read_claude_desktop_model() {
  auto relay = read_json_file(claude_desktop_relay_path());
  if (!relay || !relay->is_object()) return std::nullopt;
  auto base = relay->find("baseUrl");
  if (base == relay->end() || !base->is_string() || base->get_ref<const std::string&>().empty()) return std::nullopt;
  records::ModelInfo info;
  info.anthropic_url = base->get<std::string>();
  if (auto key = relay->find("apiKey"); key != relay->end() && key->is_string() && !key->get_ref<const std::string&>().empty())
    info.api_key = key->get<std::string>();
  info.protocol = "anthropic";
  return info;
}

}  // namespace vantreel::services::tool_config
