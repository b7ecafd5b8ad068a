#include "services/registry_env.hpp"

#include <cstdlib>
#include <fstream>

namespace vantreel::services {

std::filesystem::path registry_data_dir() {
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".vantreel";
  return std::filesystem::path(".vantreel");
}

std::optional<std::string> registry_machine_identity() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(file);
    std::string id;
    if (in && std::getline(in, id) && !id.empty()) return id;
  }
  return std::nullopt;
}

}  // namespace vantreel::services
