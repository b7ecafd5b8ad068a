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

#include <string_view>

#include "utils/result.hpp"

namespace vantreel::services {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Whole-file write through a temp file in the same folder, flushed and renamed into place;
// missing parents are created.
Result<void> registry_write_atomic(const std::filesystem::path& path, std::string_view text);

// Whole-file read; the error is the operating system's text.
Result<std::string> registry_read_file(const std::filesystem::path& path);

}  // namespace vantreel::services
