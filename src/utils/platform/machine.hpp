#pragma once
// Facts about this machine and hand-offs to the desktop.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace vantreel::platform {

// The machine's identity: the first non-empty of /etc/machine-id and /var/lib/dbus/machine-id,
// with surrounding white space removed (on Windows: the registry's MachineGuid). Nothing when
// neither yields a value.
std::optional<std::string> machine_id();
// The same rule over explicit files (first non-empty trimmed content wins).
std::optional<std::string> machine_id_from(const std::vector<std::filesystem::path>& candidates);

// The operating system's family as the system information names it ("linux", "windows") and the
// machine's processor architecture ("x86_64", "aarch64", …).
std::string os_family();
std::string machine_architecture();

// Gives memory that the allocator holds free back to the system (glibc's malloc_trim; nothing to
// do elsewhere).
void release_free_memory();

// Keeps every block of 128 KiB or more in a mapping of its own, given back when it is freed
// (glibc: a fixed mmap threshold; nothing to do elsewhere). Left to itself glibc raises the
// threshold after the first large free, and the large texts of calls on the blocking pool then
// stay in that pool's per-thread heaps. Called once at start-up.
void keep_large_blocks_unpooled();

// The running program's own file (/proc/self/exe; GetModuleFileNameW); nothing when unknown.
std::optional<std::filesystem::path> executable_path();

// Opens a file, folder or URL with the desktop's default handler (xdg-open; on Windows explorer),
// without waiting for it; answers the handler's process id. An error when the handler is not
// installed or cannot be started.
Result<pid_t> shell_open(std::string_view path_or_url);

}  // namespace vantreel::platform
