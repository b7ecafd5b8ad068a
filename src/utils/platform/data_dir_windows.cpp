#include "utils/platform/data_dir.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace vantreel::platform {

namespace {

// A known folder of the signed-in user, as a wide path; nothing when the system has none.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && raw && *raw) out = std::filesystem::path(std::wstring(raw));
  ::CoTaskMemFree(raw);
  return out;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto root = home_override()) return root;
  return known_folder(FOLDERID_Profile);
}

std::optional<std::filesystem::path> user_home_dir() { return home_dir(); }

std::optional<std::filesystem::path> local_app_data_dir() {
  if (auto root = home_override()) return *root / "AppData" / "Local";
  return known_folder(FOLDERID_LocalAppData);
}

Result<std::filesystem::path> app_log_dir(std::string_view identifier) {
  auto base = local_app_data_dir();
  if (!base) return make_error("the local data folder is unknown (the system names no local application data folder)");
  return *base / std::string(identifier) / "logs";
}

}  // namespace vantreel::platform
