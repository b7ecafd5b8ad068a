#pragma once
// The user's well-known folders, worked out anew from the environment on every call (XDG base
// and user folders, with their usual defaults below the home folder). Nothing touches the disk.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vantreel::platform {

// kind: "home", "config", "data", "localData", "cache", "runtime", "temp", "executable",
// "font", "desktop", "document", "download", "picture", "video", "audio", "public", "template".
// Unknown kinds, and folders this machine does not have, answer nothing.
std::optional<std::filesystem::path> user_folder(std::string_view kind);

}  // namespace vantreel::platform
