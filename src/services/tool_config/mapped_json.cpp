#include "services/tool_config/mapped_json.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "records/load_result.hpp"
#include "services/tool_config/config_text.hpp"
#include "services/tool_config/json_file.hpp"
#include "services/tool_config/writer_common.hpp"
#include "services/tools/lookups.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::tool_config {

namespace fs = std::filesystem;
using records::ToolConfigResult;

namespace {

constexpr std::string_view kTarget = kWriterLogTarget;

// Field names whose unset member leaves the file's value as it was.
bool skipped_when_unset(std::string_view field) {
  static constexpr std::array<std::string_view, 6> kSkip = {"id", "name", "model", "apiKey", "baseUrl", "protocol"};
  for (auto name : kSkip)
    if (name == field) return true;
  return false;
}

// "yyyymmdd-HHMMSS-mmm" in UTC, for backup names that sort by time.
std::string backup_stamp() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm = platform::utc_time(std::chrono::system_clock::to_time_t(now));
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}-{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec, ms);
}

}  // namespace

ToolConfigResult apply_mapped_json(std::string_view tool_id, const records::ModelInfo& model) {
  auto found = tools::find_tool_config_path(tool_id);
  if (!found) return ToolConfigResult::failure(fmt::format("Unknown tool: {}", tool_id));
  const auto& mapping = found->first.config_mapping;
  if (mapping.format != "json")
    return ToolConfigResult::failure(fmt::format("Config format '{}' not supported for generic apply", mapping.format));
  if (!mapping.write) return ToolConfigResult::failure(fmt::format("Tool '{}' has no write mapping defined", tool_id));
  const fs::path& path = found->second;

  auto loaded = load_json_object(path);
  if (!loaded) return ToolConfigResult::failure(loaded.error());
  nlohmann::json& doc = *loaded;

  bool writes_key = false;
  for (const auto& [key_path, field] : *mapping.write) {
    auto value = model_info_field(model, field);
    if (!value && skipped_when_unset(field)) continue;
    if (value && (field == "apiKey" || field == "api_key")) writes_key = true;
    tools::set_json_pointer(doc, key_path, value ? *value : field);
  }

  auto perms = writes_key ? std::optional<fs::perms>(kSecretFileMode) : std::nullopt;
  if (auto written = write_json_file(path, doc, perms); !written) return ToolConfigResult::failure(written.error());
  log::infof(kTarget, "[ToolConfigManager] Config written to {}", platform::shown_path(path));
  return ToolConfigResult::ok(
      fmt::format("Model \"{}\" applied to {} successfully.", model.model.value_or(""), tool_id));
}

fs::path generic_backup_dir() { return home_data_dir() / "backups"; }

ToolConfigResult restore_generic(std::string_view tool_id, const fs::path& config_path) {
  std::error_code ec;
  const bool has_config = !config_path.empty() && fs::symlink_status(config_path, ec).type() != fs::file_type::not_found &&
                          !ec;

  // The backup comes first: when it cannot be made, nothing has changed yet.
  if (has_config) {
    auto bytes = read_file(config_path);
    if (!bytes)
      return ToolConfigResult::failure(
          fmt::format("Failed to back up {} config: {}; nothing was deleted", tool_id, bytes.error()));
    fs::path backup = generic_backup_dir() /
                      fmt::format("{}-{}.{}.bak", tool_id, platform::shown_path(config_path.filename()), backup_stamp());
    if (auto kept = write_file_atomic(backup, *bytes, kSecretFileMode); !kept)
      return ToolConfigResult::failure(
          fmt::format("Failed to back up {} config: {}; nothing was deleted", tool_id, kept.error()));
    log::infof(kTarget, "[ToolConfigManager] Backed up {} config to {}", tool_id, platform::shown_path(backup));
  }

  fs::path relay = home_data_dir() / (std::string(tool_id) + ".json");
  if (fs::symlink_status(relay, ec).type() != fs::file_type::not_found && !ec) fs::remove(relay, ec);

  if (!has_config)
    return ToolConfigResult::ok(fmt::format("{} already at defaults \u2014 no config file to remove.", tool_id));
  if (!fs::remove(config_path, ec) || ec)
    return ToolConfigResult::failure(fmt::format("Failed to delete {} config: {}", tool_id,
                                                 ec ? ec.message() : std::string("the file was not there")));
  log::infof(kTarget, "[ToolConfigManager] Restored {} \u2014 deleted {}", tool_id, platform::shown_path(config_path));
  return ToolConfigResult::ok(
      fmt::format("{} restored \u2014 config deleted, tool will regenerate defaults on next launch.", tool_id));
}

}  // namespace vantreel::services::tool_config
