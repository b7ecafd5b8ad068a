#pragma once
// Unpacks an engine archive (zip, or gzip-compressed tar) into a fresh folder, in-process.
// Only plain files and folders are written; the archive is refused whole, before or while
// writing, for an entry whose name is empty, absolute, holds "..", a drive or a backslash, for
// links and device entries, and when the unpacked bytes would pass the limit. A refused or broken
// archive leaves a partly filled folder that the caller removes. Files keep only the executable
// bits of their mode. Blocking.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "utils/result.hpp"

namespace vantreel::services::local_llm {

struct UnpackLimits {
  std::uint64_t max_bytes = 4ull * 1024 * 1024 * 1024;  // all files together
  std::uint64_t max_entries = 100000;
};

// The relative path an entry name stands for; an error naming why it is refused.
Result<std::filesystem::path> safe_entry_path(std::string_view name);

Result<void> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                            const UnpackLimits& limits = {});

}  // namespace vantreel::services::local_llm
