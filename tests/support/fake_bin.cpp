#include "support/fake_bin.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace vantreel::testing {

namespace {
std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}
}  // namespace

FakeBin::FakeBin(bool isolate) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vantreel-bin-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  saved_path_ = get_env("PATH");
  std::string path = dir_.string();
  if (isolate) path += ":/usr/bin:/bin";
  else if (saved_path_) path += ":" + *saved_path_;
  setenv("PATH", path.c_str(), 1);
}

FakeBin::~FakeBin() {
  if (saved_path_) setenv("PATH", saved_path_->c_str(), 1);
  else unsetenv("PATH");
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::filesystem::path FakeBin::add_script(std::string_view name, std::string_view body) {
  std::string text = "#!/bin/sh\n";
  text += body;
  if (!text.ends_with('\n')) text += '\n';
  using std::filesystem::perms;
  return add_file(name, text, perms::owner_all | perms::group_read | perms::group_exec);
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
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (saved_) setenv(name_.c_str(), saved_->c_str(), 1);
  else unsetenv(name_.c_str());
}

}  // namespace vantreel::testing
