#include "utils/platform/machine.hpp"

#include <sys/utsname.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "utils/platform/path_lookup.hpp"
#include "utils/platform/process.hpp"

namespace vantreel::platform {

std::optional<std::string> machine_id() {
  return machine_id_from({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

void release_free_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

std::string os_family() { return "linux"; }

std::string machine_architecture() {
  utsname u{};
  return uname(&u) == 0 ? u.machine : "x86_64";
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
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
