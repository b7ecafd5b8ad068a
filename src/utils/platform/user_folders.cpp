#include "utils/platform/user_folders.hpp"

#include "utils/platform/data_dir.hpp"

#include <cstdlib>
#include <string>

namespace vantreel::platform {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || *v != '/') return std::nullopt;  // a relative XDG value is ignored, as the standard says
  return std::filesystem::path(v);
}

std::optional<std::filesystem::path> env_or_home(const char* name, const char* below_home) {
  if (auto v = absolute_env(name)) return v;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / below_home;
}

struct UserDir {
  std::string_view kind;
  const char* variable;
  const char* below_home;
};
constexpr UserDir kUserDirs[] = {
    {"desktop", "XDG_DESKTOP_DIR", "Desktop"},       {"document", "XDG_DOCUMENTS_DIR", "Documents"},
    {"download", "XDG_DOWNLOAD_DIR", "Downloads"},   {"picture", "XDG_PICTURES_DIR", "Pictures"},
    {"video", "XDG_VIDEOS_DIR", "Videos"},           {"audio", "XDG_MUSIC_DIR", "Music"},
    {"public", "XDG_PUBLICSHARE_DIR", "Public"},     {"template", "XDG_TEMPLATES_DIR", "Templates"},
    {"config", "XDG_CONFIG_HOME", ".config"},        {"data", "XDG_DATA_HOME", ".local/share"},
    {"localData", "XDG_DATA_HOME", ".local/share"},  {"cache", "XDG_CACHE_HOME", ".cache"},
    {"executable", "XDG_BIN_HOME", ".local/bin"},    {"font", "XDG_DATA_HOME", ".local/share"},
};

}  // namespace

std::optional<std::filesystem::path> user_folder(std::string_view kind) {
  if (kind == "home") return home_dir();
  if (kind == "runtime") return absolute_env("XDG_RUNTIME_DIR");
  if (kind == "temp") return absolute_env("TMPDIR").value_or("/tmp");
  for (const auto& d : kUserDirs) {
    if (d.kind != kind) continue;
    auto dir = env_or_home(d.variable, d.below_home);
    if (dir && kind == "font") *dir /= "fonts";
    return dir;
  }
  return std::nullopt;
}

}  // namespace vantreel::platform
