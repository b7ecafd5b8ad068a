#include "services/tools/override_file.hpp"

#include <nlohmann/json.hpp>

#include "records/codec.hpp"
#include "services/tools/definitions.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tools {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "vantreel_core::services::tool_manager";

bool kept_path(const std::string& text) { return !records::strip_whitespace(text).empty(); }
}  // namespace

std::optional<fs::path> override_file_path() {
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / ".vantreel" / "tool-paths.json";
}

OverrideMap overrides_from_json(const nlohmann::json& value) {
  OverrideMap out;
  if (!value.is_object()) return out;
  for (const auto& [key, v] : value.items()) {
    if (key.starts_with('_')) continue;
    std::vector<std::string> paths;
    if (v.is_string()) {
      if (kept_path(v.get<std::string>())) paths.push_back(v.get<std::string>());
    } else if (v.is_array()) {
      for (const auto& e : v)
        if (e.is_string() && kept_path(e.get<std::string>())) paths.push_back(e.get<std::string>());
    }
    if (!paths.empty()) out.emplace(key, std::move(paths));
  }
  return out;
}

OverrideMap read_override_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec) && !ec) return {};
  auto text = read_file(path);
  if (!text) {
    // Reported, and left as it is: nothing in the program writes over this file.
    log::warnf(kTarget, "[ToolManager] ~/.vantreel/tool-paths.json cannot be read — ignoring overrides: {}",
               text.error());
    return {};
  }
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::parse_error& e) {
    log::warnf(kTarget, "[ToolManager] ~/.vantreel/tool-paths.json is not valid JSON — ignoring overrides: {}",
               e.what());
    return {};
  }
  return overrides_from_json(value);
}

void merge_override(records::PlatformPaths& paths, const std::vector<std::string>& user_paths) {
  auto& own = platform_list(paths);
  std::vector<std::string> merged;
  auto add = [&](const std::string& p) {
    for (const auto& m : merged)
      if (m == p) return;
    merged.push_back(p);
  };
  for (const auto& p : user_paths) add(p);
  if (own)
    for (const auto& p : *own) add(p);
  own = std::move(merged);
}

std::string seeded_override_text(const std::vector<DefaultPathEntry>& entries) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& e : entries) object[e.id] = e.paths;
  return object.dump(2) + "\n";
}

Result<bool> create_file_if_absent(const fs::path& path, std::string_view text) {
  return platform::create_file_exclusive(path, text, std::nullopt);
}

}  // namespace vantreel::services::tools
