#pragma once
// What the model registry takes from its surroundings: the data folder and the machine identity.
#include <filesystem>
#include <optional>
#include <string>

namespace vantreel::services {

// <data dir>, the program's data folder.
std::filesystem::path registry_data_dir();

// The machine's identity as the platform reports it; nothing when it has none.
std::optional<std::string> registry_machine_identity();

}  // namespace vantreel::services
