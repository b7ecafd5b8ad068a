#pragma once
// The generic writer and restorer for tools without one of their own.
//
// apply_mapped_json writes a model into the tool's JSON configuration file through its
// definition's "write" map (dotted key path -> ModelInfo field name, or a literal text). Field
// names "id", "name", "model", "apiKey", "baseUrl" and "protocol" whose member is unset leave the
// file's value alone; any other name that gives no member text is written as that literal text. An
// existing file that cannot be read or parsed, or whose top level is not an object (or null), is
// refused and left as it is. A file the map writes a key into becomes owner-only.
//
// restore_generic removes what the apply side wrote: the relay file "<id>.json" in the data folder
// and the tool's configuration file, which first goes, byte for byte, to a timestamped backup
// "<data folder>/backups/<id>-<file name>.<UTC yyyymmdd-HHMMSS-mmm>.bak" (owner-only). A file that
// cannot be read or backed up is left where it is and the restore fails before anything changes.
#include <filesystem>
#include <string_view>

#include "records/model_info.hpp"

namespace vantreel::services::tool_config {

records::ToolConfigResult apply_mapped_json(std::string_view tool_id, const records::ModelInfo& model);

records::ToolConfigResult restore_generic(std::string_view tool_id, const std::filesystem::path& config_path);

// The folder of the generic restore's backups.
std::filesystem::path generic_backup_dir();

}  // namespace vantreel::services::tool_config
