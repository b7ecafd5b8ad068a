#include "records/local_model_settings.hpp"

namespace vantreel::records {

const RecordSchema& RecordDef<ModelSettings>::schema() {
  static const RecordSchema s = Record<ModelSettings>("ModelSettings")
                                    .field("modelsDirs", &ModelSettings::models_dirs)
                                    .with_default()
                                    .field("downloadDir", &ModelSettings::download_dir)
                                    .with_default()
                                    .field("gpuName", &ModelSettings::gpu_name)
                                    .with_default()
                                    .field("gpuVramGb", &ModelSettings::gpu_vram_gb)
                                    .with_default()
                                    .build();
  return s;
}

const RecordSchema& RecordDef<CustomCommand>::schema() {
  static const RecordSchema s = Record<CustomCommand>("CustomCommand")
                                    .field("exe", &CustomCommand::exe)
                                    .field("args", &CustomCommand::args)
                                    .build();
  return s;
}

const RecordSchema& RecordDef<CachedCount>::schema() {
  static const RecordSchema s = Record<CachedCount>("CachedCount")
                                    .field("mtime", &CachedCount::mtime)
                                    .field("count", &CachedCount::count)
                                    .build();
  return s;
}

Result<ModelSettings> read_model_settings(std::string_view text) { return read_text<ModelSettings>(text); }
std::string write_model_settings(const ModelSettings& settings) { return write_pretty(settings); }
LoadResult<ModelSettings> load_model_settings(const std::filesystem::path& path) {
  return load_file_with<ModelSettings>(path, read_model_settings);
}

Result<CustomCommand> read_custom_command(std::string_view text) { return read_text<CustomCommand>(text); }
std::string write_custom_command_pretty(const CustomCommand& command) { return write_pretty(command); }
std::string write_custom_command_compact(const CustomCommand& command) { return write_compact(command); }
LoadResult<CustomCommand> load_custom_command(const std::filesystem::path& path) {
  return load_file_with<CustomCommand>(path, read_custom_command);
}

Result<CachedCountMap> read_cached_count_map(std::string_view text) { return read_text<CachedCountMap>(text); }
std::string write_cached_count_map(const CachedCountMap& map) { return write_compact(map); }
LoadResult<CachedCountMap> load_cached_count_map(const std::filesystem::path& path) {
  return load_file_with<CachedCountMap>(path, read_cached_count_map);
}

}  // namespace vantreel::records
