#include "services/tool_config/relay_paths.hpp"

#include <cstdlib>
#include <string_view>

#include "utils/fs.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::tool_config {

namespace {

// A variable counts when it is set, not empty and valid UTF-8.
std::optional<std::filesystem::path> folder_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !utf8::is_valid(value)) return std::nullopt;
  return std::filesystem::path(value);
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
  // Comments are errors, and so is anything but white space after the value.
  auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace vantreel::services::tool_config
