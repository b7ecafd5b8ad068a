#include "support/fake_bin.hpp"

#include "support/temp_home.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace vantreel::testing {

namespace {
std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

#ifdef _WIN32
constexpr char kPathSeparator = ';';
// An empty value removes the variable: Windows has no variable that is set and empty. The C run
// time passes the change on to the process environment that children inherit.
void set_env(const std::string& name, const std::optional<std::string>& value) {
  _putenv_s(name.c_str(), value ? value->c_str() : "");
}
std::string system_folders() {
  const char* root = std::getenv("SystemRoot");
  std::string windows = root ? root : "C:\\windows";
  return windows + "\\system32;" + windows;
}
#else
constexpr char kPathSeparator = ':';
void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) setenv(name.c_str(), value->c_str(), 1);
  else unsetenv(name.c_str());
}
std::string system_folders() { return "/usr/bin:/bin"; }
#endif

}  // namespace

FakeBin::FakeBin(bool isolate) {
  dir_ = make_temp_dir("vantreel-bin-");
  saved_path_ = get_env("PATH");
  std::string path = dir_.string();
  if (isolate) path += kPathSeparator + system_folders();
  else if (saved_path_) path += kPathSeparator + *saved_path_;
  set_env("PATH", path);
}

FakeBin::~FakeBin() {
  set_env("PATH", saved_path_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::filesystem::path FakeBin::add_script(std::string_view name, std::string_view body) {
  using std::filesystem::perms;
#ifdef _WIN32
  // A batch file, found through PATHEXT.
  std::string text = "@echo off\r\n";
  text += body;
  if (!text.ends_with('\n')) text += "\r\n";
  return add_file(std::string(name) + ".cmd", text, perms::owner_all);
#else
  std::string text = "#!/bin/sh\n";
  text += body;
  if (!text.ends_with('\n')) text += '\n';
  return add_file(name, text, perms::owner_all | perms::group_read | perms::group_exec);
#endif
}

std::filesystem::path FakeBin::add_file(std::string_view name, std::string_view content,
                                        std::filesystem::perms perms) {
  auto p = dir_ / std::filesystem::path(name);
  std::filesystem::create_directories(p.parent_path());
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
  }
  std::filesystem::permissions(p, perms, std::filesystem::perm_options::replace);
  return p;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  saved_ = get_env(name_.c_str());
  set_env(name_, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_, saved_); }

}  // namespace vantreel::testing
