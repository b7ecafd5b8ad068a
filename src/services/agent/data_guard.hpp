#pragma once
// The agent's local file tools never touch the program's own files: the data folder (keys,
// ssh_servers.json, settings) and the folder of the relay files. The test is on canonical paths,
// symlinks resolved, so a link that points into those folders is refused as well. A hard link is
// another name of the same file: a file that has more than one name is compared by device and
// index with the files of those folders, before it is opened and again once it is open.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/platform/file_io.hpp"

namespace vantreel::services::agent {

// Nothing when `path` may be used; else the refusal text for the model.
std::optional<std::string> refuse_program_data_path(std::string_view path);

// The same for a file that is open already under `path`, by the identity of what was opened.
std::optional<std::string> refuse_program_data_file(std::string_view path, const platform::FileIdentity& opened);

// For a search that reads every file below `folder` (a folder the caller has passed through
// refuse_program_data_path): the refusal when one of those files is a data-folder file under
// another name. Folders called one of `skip_dirs` are passed over, as the search does, and so are
// symlinks below `folder`. Only walked when a data-folder file has more than one name at all.
std::optional<std::string> refuse_linked_data_below(std::string_view folder, std::span<const std::string> skip_dirs);

// The names of those folders (".vantreel" always among them), for searches that start above them
// and for the command guard.
std::vector<std::string> program_data_folder_names();

}  // namespace vantreel::services::agent
