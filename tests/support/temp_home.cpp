#include "support/temp_home.hpp"

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

#include "utils/platform/data_dir.hpp"

namespace vantreel::testing {

namespace {
const char* const kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};

#ifdef _WIN32
void setenv(const char* name, const char* value, int) { _putenv_s(name, value); }
void unsetenv(const char* name) { _putenv_s(name, ""); }
#endif

}  // namespace

std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()));
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) {
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
      return dir;
    }
  }
  throw std::runtime_error("could not make a temporary folder");
}

TempHome::TempHome() {
  root_ = make_temp_dir("vantreel-home-");
  for (int i = 0; i < 5; ++i) {
    const char* old = std::getenv(kVars[i]);
    saved_[i] = {kVars[i], old ? std::optional<std::string>(old) : std::nullopt};
  }
  setenv("HOME", root_.string().c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ / ".local/share").string().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ / ".config").string().c_str(), 1);
  setenv("XDG_CACHE_HOME", (root_ / ".cache").string().c_str(), 1);
  std::filesystem::create_directories(root_ / "run");
  std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (root_ / "run").string().c_str(), 1);
#ifdef _WIN32
  // Windows' profile and local data folders are known folders, not variables.
  platform::set_home_override(root_);
#endif
}

TempHome::~TempHome() {
#ifdef _WIN32
  platform::set_home_override(std::nullopt);
#endif
  for (auto& s : saved_) {
    if (s.value) setenv(s.name.c_str(), s.value->c_str(), 1);
    else unsetenv(s.name.c_str());
  }
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace vantreel::testing
