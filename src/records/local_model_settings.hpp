#pragma once
// Local-model settings, the user's own launch command for the local model server, and the
// line-count cache of the activity heat map.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <filesystem>

#include "records/codec.hpp"
#include "records/load_result.hpp"
#include "utils/result.hpp"

namespace vantreel::records {

struct ModelSettings {
  std::vector<std::string> models_dirs;
  std::optional<std::string> download_dir;
  std::optional<std::string> gpu_name;
  std::optional<double> gpu_vram_gb;

  bool operator==(const ModelSettings&) const = default;
};

struct CustomCommand {
  std::string exe;
  std::vector<std::string> args;

  bool operator==(const CustomCommand&) const = default;
};

// One entry of the line-count cache, keyed by the session file's path.
struct CachedCount {
  std::int64_t mtime = 0;  // seconds since 1970-01-01 UTC
  std::uint32_t count = 0;

  bool operator==(const CachedCount&) const = default;
};

using CachedCountMap = std::map<std::string, CachedCount>;

template <>
struct RecordDef<ModelSettings> {
  static const RecordSchema& schema();
};
template <>
struct RecordDef<CustomCommand> {
  static const RecordSchema& schema();
};
template <>
struct RecordDef<CachedCount> {
  static const RecordSchema& schema();
};

// "local-model-settings.json" (pretty).
Result<ModelSettings> read_model_settings(std::string_view text);
std::string write_model_settings(const ModelSettings& settings);
LoadResult<ModelSettings> load_model_settings(const std::filesystem::path& path);

// "llama-custom-command.json" (pretty); IPC replies use the compact form.
Result<CustomCommand> read_custom_command(std::string_view text);
std::string write_custom_command_pretty(const CustomCommand& command);
std::string write_custom_command_compact(const CustomCommand& command);
LoadResult<CustomCommand> load_custom_command(const std::filesystem::path& path);

// "ai-career-heatmap-counts.json" (compact): session file path -> count.
Result<CachedCountMap> read_cached_count_map(std::string_view text);
std::string write_cached_count_map(const CachedCountMap& map);
LoadResult<CachedCountMap> load_cached_count_map(const std::filesystem::path& path);

}  // namespace vantreel::records
