#pragma once
// What is known of one local inference engine's version; "engine-versions.json" maps engine
// names to these.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <filesystem>

#include "records/codec.hpp"
#include "records/load_result.hpp"
#include "utils/result.hpp"

namespace vantreel::records {

struct EngineVersionInfo {
  std::string version;
  std::optional<std::string> cuda_version;
  std::optional<std::string> changelog;

  bool operator==(const EngineVersionInfo&) const = default;
};

using EngineVersionMap = std::map<std::string, EngineVersionInfo>;

template <>
struct RecordDef<EngineVersionInfo> {
  static const RecordSchema& schema();
};

// "engine-versions.json": a pretty object from engine name to record.
Result<EngineVersionMap> read_engine_version_map(std::string_view text);
std::string write_engine_version_map(const EngineVersionMap& map);
LoadResult<EngineVersionMap> load_engine_version_map(const std::filesystem::path& path);

}  // namespace vantreel::records
