#include "utils/platform/machine.hpp"

#include <windows.h>

#include "utils/platform/registry.hpp"
#include "utils/platform/win_text.hpp"

namespace vantreel::platform {

// The registry's MachineGuid: it stays when the computer is renamed.
std::optional<std::string> machine_id() { return system_registry().machine_guid(); }

void release_free_memory() {}
void keep_large_blocks_unpooled() {}

std::string os_family() { return "windows"; }

std::string machine_architecture() {
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_ARM64: return "aarch64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    default: return "x86_64";
  }
}

std::optional<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace vantreel::platform
