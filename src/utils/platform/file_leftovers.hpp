#pragma once
// What the file layer leaves behind and who owns a file.
//
// Every temporary file of replace_file_contents and the create_file_exclusive calls (file_io.hpp)
// carries kTempFileMark in its name (".{name}.vantreel-tmp-{pid}-..."), so that those an
// interrupted write left behind can be found and removed at the next start.
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace vantreel::platform {

inline constexpr std::string_view kTempFileMark = ".vantreel-tmp-";

// Removes the temporary files directly in `folder` that no live write of this process holds, and
// those of builds before the mark (".{name}.tmp-{pid}-{counter}-{8 lowercase hex digits}", no
// other name); only regular files go. Answers how many went.
std::size_t remove_stale_temp_files(const std::filesystem::path& folder);

// Whether the file (not a link's target) belongs to the user running the program. On Windows, where
// a user's files are told apart by access lists rather than an owner id, every file counts as theirs.
bool owned_by_current_user(const std::filesystem::path& path);

}  // namespace vantreel::platform
