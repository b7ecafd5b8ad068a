#pragma once
// A registry that holds the entries a test gives it.
#include <map>
#include <set>

#include "utils/platform/registry.hpp"

namespace vantreel::testing {

class FakeRegistry final : public platform::Registry {
 public:
  bool has_registry() const override { return true; }
  Result<std::vector<platform::UninstallEntry>> uninstall_entries(platform::UninstallRoot root) const override {
    if (unopenable_.count(root)) return make_error("cannot open registry key");
    auto it = entries_.find(root);
    if (it == entries_.end()) return std::vector<platform::UninstallEntry>{};
    return it->second;
  }
  std::optional<std::string> machine_guid() const override { return machine_guid_; }

  void add(platform::UninstallRoot root, platform::UninstallEntry entry) { entries_[root].push_back(std::move(entry)); }
  // The root fails to open.
  void make_unopenable(platform::UninstallRoot root) { unopenable_.insert(root); }
  void set_machine_guid(std::optional<std::string> guid) { machine_guid_ = std::move(guid); }

 private:
  std::map<platform::UninstallRoot, std::vector<platform::UninstallEntry>> entries_;
  std::set<platform::UninstallRoot> unopenable_;
  std::optional<std::string> machine_guid_;
};

}  // namespace vantreel::testing
