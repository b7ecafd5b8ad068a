#include "records/engine_version.hpp"

namespace vantreel::records {

const RecordSchema& RecordDef<EngineVersionInfo>::schema() {
  static const RecordSchema s = Record<EngineVersionInfo>("EngineVersionInfo")
                                    .field("version", &EngineVersionInfo::version)
                                    .field("cudaVersion", &EngineVersionInfo::cuda_version)
                                    .with_default()
                                    .field("changelog", &EngineVersionInfo::changelog)
                                    .with_default()
                                    .build();
  return s;
}

Result<EngineVersionMap> read_engine_version_map(std::string_view text) { return read_text<EngineVersionMap>(text); }
std::string write_engine_version_map(const EngineVersionMap& map) { return write_pretty(map); }
LoadResult<EngineVersionMap> load_engine_version_map(const std::filesystem::path& path) {
  return load_file_with<EngineVersionMap>(path, read_engine_version_map);
}

}  // namespace vantreel::records
