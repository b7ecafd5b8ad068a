#pragma once
// The agent's local file tools never touch the program's own files: the data folder (keys,
// ssh_servers.json, settings) and the folder of the relay files. The test is on canonical paths,
// symlinks resolved, so a link that points into those folders is refused as well.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::services::agent {

// Nothing when `path` may be used; else the refusal text for the model.
std::optional<std::string> refuse_program_data_path(std::string_view path);

// The names of those folders (".vantreel" always among them), for searches that start above them
// and for the command guard.
std::vector<std::string> program_data_folder_names();

}  // namespace vantreel::services::agent
