#include "services/tool_config/relay_paths.hpp"
#include "services/tool_config/tool_files.hpp"

#include <cstdlib>
#include <string_view>

#include "records/load_result.hpp"
#include "services/tool_config/codex_canonical.hpp"
#include "utils/fs.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/environment.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/utf8.hpp"
#include "utils/json_string.hpp"

namespace vantreel::services::tool_config {

namespace {

// A variable counts when it is set, not empty and valid UTF-8.
std::optional<std::filesystem::path> folder_from_env(const char* name) {
  // Read as the system holds it (UTF-16 on Windows, not the C run time's code-page copy).
  auto value = platform::env_value_any_case(name);
  if (!value || value->empty()) return std::nullopt;
  return platform::path_from_text(*value);
}

std::optional<std::filesystem::path> env_or_home(const char* variable, const char* home_child) {
  if (auto from_env = folder_from_env(variable)) return from_env;
  if (auto home = platform::home_dir()) return *home / home_child;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> codex_config_dir() {
  return env_or_home("VANTREEL_CODEX_CONFIG_DIR", ".codex");
}

std::optional<std::filesystem::path> relay_dir() { return env_or_home("VANTREEL_RELAY_DIR", ".vantreel"); }

std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text || !utf8::is_valid(*text)) return std::nullopt;
  // The library skips a leading byte-order mark; a strict reader refuses it.
  if (text->starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (json_string::nests_deeper_than(*text)) return std::nullopt;
  // Comments are errors, and so is anything but white space after the value.
  auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Result<CanonicalCheck> ensure_canonical_config(const std::filesystem::path& config_toml,
                                               const std::filesystem::path& relay_file) {
  if (auto relay = read_json_file(relay_file); relay && relay->is_object()) {
    auto mode = relay->find("relayMode");
    if (mode != relay->end() && mode->is_boolean() && mode->get<bool>()) return CanonicalCheck{kRelayModeSkip, false};
  }
  const std::string base_url(kCodexProxyBaseUrl);
  auto write = [&](std::string_view text) -> Result<void> {
    std::error_code ec;
    if (config_toml.has_parent_path()) std::filesystem::create_directories(config_toml.parent_path(), ec);
    if (ec) return make_error(ec.message());
    return write_tool_file(config_toml, text);
  };

  records::FileText current = records::read_text_file(config_toml);
  if (current.state == records::LoadState::Missing) {
    if (auto written = write(codex_canonical_text(base_url)); !written) return make_error(written.error());
    return CanonicalCheck{kConfigMissing, true};
  }
  // The user's file is still there: never replace what we could not read.
  if (current.state == records::LoadState::Unreadable)
    return make_error("config.toml could not be read (" + current.error + "); left as it is");

  const bool had_table = current.text.find("[model_providers.OpenAI]") != std::string::npos;
  std::string repaired = write_codex_canonical_config(current.text, base_url);
  if (repaired == current.text) return CanonicalCheck{kAlreadyCanonical, false};
  if (auto written = write(repaired); !written) return make_error(written.error());
  return CanonicalCheck{had_table ? kConfigDrifted : kSectionMissing, true};
}

}  // namespace vantreel::services::tool_config
