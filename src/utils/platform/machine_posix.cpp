#include "utils/platform/machine.hpp"

#include <sys/utsname.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif


namespace vantreel::platform {

std::optional<std::string> machine_id() {
  return machine_id_from({"/etc/machine-id", "/var/lib/dbus/machine-id"});
}

void release_free_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

void keep_large_blocks_unpooled() {
#ifdef __GLIBC__
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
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

}  // namespace vantreel::platform
