#pragma once
// Between file_io.cpp and the file layer's back ends only.
#include "utils/platform/file_io.hpp"

namespace vantreel::platform::detail {

enum class Publish { replace, no_replace };

// A private temporary file beside `path`, filled, flushed (unless `flush` is none) and moved into
// place (replacing, or only when the name is free). False only for no_replace when the name is
// taken.
Result<bool> write_through_temp(const std::filesystem::path& path,
                                const std::function<Result<void>(const WriteChunk&)>& fill,
                                std::optional<std::filesystem::perms> perms, Publish publish,
                                FileFlush flush = FileFlush::to_disk);

// The id the temporary names carry.
long current_process_id();

}  // namespace vantreel::platform::detail
