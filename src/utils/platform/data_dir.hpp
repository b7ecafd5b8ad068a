#pragma once
// Where the program keeps its files. Nothing here touches the disk or caches: every call works
// the answer out anew from the environment.
#include <filesystem>
#include <optional>
#include <string_view>

#include "utils/result.hpp"

namespace vantreel::platform {

// The application identifier; it names the folder of the application's logs.
inline constexpr std::string_view kAppIdentifier = "com.vantreel.app";

// Stands `root` in for the user's home folder for the rest of this process (nothing: the system's
// own again); on Windows root/AppData/Local then stands in for the local application data folder.
// Windows' known folders follow no environment variable and cannot be moved for one process, so
// this is how a fixture gives a test a home of its own there (on POSIX HOME and XDG_* do it too).
void set_home_override(std::optional<std::filesystem::path> root);
std::optional<std::filesystem::path> home_override();

// The user's home folder ($HOME; unset or empty means unknown; on Windows FOLDERID_Profile).
std::optional<std::filesystem::path> home_dir();

// The user's home folder for reading other tools' files: $HOME, else the password database's
// entry of the current user; unknown when neither gives a folder.
std::optional<std::filesystem::path> user_home_dir();

// The per-user application-data folder: $XDG_DATA_HOME when it is an absolute path, else
// user_home_dir() / ".local" / "share"; unknown without either.
std::optional<std::filesystem::path> local_app_data_dir();

// The program's own folder: the home folder joined with ".vantreel"; without a home folder the
// sibling "files" of $TMPDIR's last component joined with ".vantreel"; else
// "/data/local/tmp/.vantreel".
std::filesystem::path data_dir();

// The same rules on explicit inputs (nullptr: the variable is unset).
std::filesystem::path data_dir_for(const std::optional<std::filesystem::path>& home, const char* tmpdir);

// The window-state file: home folder / ".vantreel" / "window-state.json". No home folder, no file.
std::optional<std::filesystem::path> window_state_path();

// The folder of the application's logs: $XDG_DATA_HOME (or $HOME/.local/share) / identifier / "logs".
Result<std::filesystem::path> app_log_dir(std::string_view identifier = kAppIdentifier);

}  // namespace vantreel::platform
