#pragma once
// A temporary HOME (and XDG folders) for one test: set on construction, restored and removed on
// destruction. No test touches the real home.
#include <filesystem>
#include <optional>
#include <string>

namespace vantreel::testing {

// A new folder of our own (owner-only) under the temporary folder, named `prefix` plus a random
// number. The caller removes it.
std::filesystem::path make_temp_dir(const std::string& prefix);

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path data_dir() const { return root_ / ".vantreel"; }

 private:
  std::filesystem::path root_;
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  Saved saved_[5];
};

}  // namespace vantreel::testing
