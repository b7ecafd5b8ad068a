#include "utils/platform/machine.hpp"

#include <fstream>
#include <sstream>

#include "utils/platform/path_lookup.hpp"
#include "utils/platform/process.hpp"

namespace vantreel::platform {

namespace {

std::string trim(std::string s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::optional<std::string> machine_id_from(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& p : candidates) {
    std::ifstream in(p, std::ios::binary);
    if (!in) continue;
    std::ostringstream ss;
    ss << in.rdbuf();
    auto id = trim(ss.str());
    if (!id.empty()) return id;
  }
  return std::nullopt;
}

std::optional<std::string> machine_id() {
  return machine_id_from({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

Result<void> shell_open(std::string_view path_or_url) {
  auto opener = find_in_path("xdg-open");
  if (!opener) return make_error("xdg-open is not available on this system");
  SpawnOptions o;
  o.program = *opener;
  o.args = {std::string(path_or_url)};
  auto pid = spawn_detached(o);
  if (!pid) return make_error(pid.error());
  return {};
}

}  // namespace vantreel::platform
