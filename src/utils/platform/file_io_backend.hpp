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

#ifndef _WIN32
// Opens an existing file for reading or appending without ever waiting: the open goes with
// O_NONBLOCK (a FIFO without a writer, a device, would otherwise hold the caller), the result is
// judged by fstat after links were followed, and only a regular file is kept (O_NONBLOCK is then
// cleared). Anything else is closed again: `fd` is -1 and `err` the errno (EISDIR for a folder),
// or 0 for "not a regular file" (kNotRegularFile).
struct OpenedFile {
  int fd = -1;
  int err = 0;
};
OpenedFile open_regular(const std::filesystem::path& path, int flags, unsigned mode = 0);
#endif

}  // namespace vantreel::platform::detail
