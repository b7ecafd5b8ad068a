#pragma once
// Fake executables for one test: a temporary bin folder put in front of PATH (PATH is restored
// and the folder removed on destruction). Scripts are /bin/sh scripts the test writes (on Windows,
// batch files named <name>.cmd).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::testing {

class FakeBin {
 public:
  // `isolate`: PATH becomes the bin folder plus /usr/bin:/bin only (so real tools of the same
  // name elsewhere on the machine cannot be picked up); otherwise the folder is prepended.
  explicit FakeBin(bool isolate = false);
  ~FakeBin();
  FakeBin(const FakeBin&) = delete;
  FakeBin& operator=(const FakeBin&) = delete;

  // Writes an executable "#!/bin/sh" script named `name` with `body` after the first line.
  std::filesystem::path add_script(std::string_view name, std::string_view body);
  // Writes a file with exactly `content` and the given permissions (for non-executable cases).
  std::filesystem::path add_file(std::string_view name, std::string_view content,
                                 std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                                std::filesystem::perms::owner_write);

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> saved_path_;
};

// Sets (or with nullopt removes) one environment variable for a scope and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace vantreel::testing
