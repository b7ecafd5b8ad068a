#include "utils/platform/registry.hpp"

namespace vantreel::platform {

namespace {

class NoRegistry final : public Registry {
 public:
  bool has_registry() const override { return false; }
  Result<std::vector<UninstallEntry>> uninstall_entries(UninstallRoot) const override {
    return make_error(std::string(kNoRegistry));
  }
  std::optional<std::string> machine_guid() const override { return std::nullopt; }
};

}  // namespace

const Registry& system_registry() {
  static const NoRegistry registry;
  return registry;
}

}  // namespace vantreel::platform
