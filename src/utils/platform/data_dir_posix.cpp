#include "utils/platform/data_dir.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace vantreel::platform {

std::optional<std::filesystem::path> home_dir() {
  if (auto root = home_override()) return root;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return std::filesystem::path(home);
}

std::optional<std::filesystem::path> user_home_dir() {
  if (auto home = home_dir()) return home;
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir ||
      !*found->pw_dir) {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> local_app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg);
  if (auto home = user_home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

Result<std::filesystem::path> app_log_dir(std::string_view identifier) {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') {
    base = xdg;
  } else if (auto home = home_dir()) {
    base = *home / ".local" / "share";
  } else {
    return make_error("the local data folder is unknown (neither XDG_DATA_HOME nor HOME is set)");
  }
  return base / std::string(identifier) / "logs";
}

}  // namespace vantreel::platform
