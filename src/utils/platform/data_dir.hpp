#pragma once
// The program's data folder and the user's home folder.
#include <filesystem>
#include <optional>

namespace vantreel::platform {

std::optional<std::filesystem::path> home_dir();
std::filesystem::path data_dir();
std::optional<std::filesystem::path> window_state_path();

}  // namespace vantreel::platform
