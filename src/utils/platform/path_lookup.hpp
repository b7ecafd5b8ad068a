#pragma once
// Looking up executables on the search path.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::platform {

// The full path of the executable `name`, looked up the standard way: each folder of the PATH
// environment variable in order (empty entries are skipped, never read as the current folder),
// taking the first regular file this user may execute. A name that
// holds a "/" is resolved against the current folder instead of PATH. Nothing when no executable
// is found or the lookup fails for any reason (PATH unset, empty name, ...). Bytes of the path that
// are not valid UTF-8 are replaced by U+FFFD.
//
// On Windows: PATH's entries are separated by ";" and an entry may be enclosed in double quotes;
// a name whose extension is not one of PATHEXT (".COM;.EXE;.BAT;.CMD" when unset) is tried with
// each of them in order, and a name that holds "/", "\\" or ":" is resolved against the current
// folder. Ill-formed UTF-16 in the path becomes U+FFFD.
std::optional<std::string> find_in_path(std::string_view name);

// The same lookup against an explicit PATH value (nothing when `path_value` is unset and the name
// holds no "/"). Returns the path as found, without any text conversion.
std::optional<std::filesystem::path> find_executable_in(std::string_view name,
                                                        const std::optional<std::string>& path_value);

// Replaces every invalid UTF-8 sequence of `bytes` by U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);

}  // namespace vantreel::platform
