#include "support/temp_home.hpp"

#include <cstdlib>
#include <stdexcept>

namespace vantreel::testing {

namespace {
const char* const kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
}

TempHome::TempHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vantreel-home-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  for (int i = 0; i < 5; ++i) {
    const char* old = std::getenv(kVars[i]);
    saved_[i] = {kVars[i], old ? std::optional<std::string>(old) : std::nullopt};
  }
  setenv("HOME", root_.c_str(), 1);
  setenv("XDG_DATA_HOME", (root_ / ".local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root_ / ".cache").c_str(), 1);
  std::filesystem::create_directories(root_ / "run");
  std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
}

TempHome::~TempHome() {
  for (auto& s : saved_) {
    if (s.value) setenv(s.name.c_str(), s.value->c_str(), 1);
    else unsetenv(s.name.c_str());
  }
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace vantreel::testing
