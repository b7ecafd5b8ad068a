#pragma once
// Read access to the Windows registry, as far as the program uses it: the uninstall entries that
// installers write and the machine GUID. A machine without a registry (Linux) answers with
// `has_registry() == false`, no entries and no GUID.
#include <optional>
#include <string>
#include <vector>

#include "utils/result.hpp"

namespace vantreel::platform {

// The three uninstall roots, in the order they are searched.
enum class UninstallRoot {
  LocalMachine,       // HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall
  LocalMachineWow64,  // HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall
  CurrentUser,        // HKCU\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall
};

inline constexpr UninstallRoot kUninstallRoots[] = {UninstallRoot::LocalMachine, UninstallRoot::LocalMachineWow64,
                                                    UninstallRoot::CurrentUser};

// One subkey of an uninstall root. A value that is missing (or not a text) is unset.
struct UninstallEntry {
  std::string key_name;
  std::optional<std::string> display_name;
  std::optional<std::string> publisher;
  std::optional<std::string> display_icon;
  std::optional<std::string> install_location;
  std::optional<std::string> display_version;
};

inline constexpr std::string_view kNoRegistry = "no registry on this system";

class Registry {
 public:
  virtual ~Registry() = default;
  virtual bool has_registry() const = 0;
  // The entries of one root in the registry's enumeration order; an error when the root cannot be
  // opened (callers go on with the next root).
  virtual Result<std::vector<UninstallEntry>> uninstall_entries(UninstallRoot root) const = 0;
  // HKLM\SOFTWARE\Microsoft\Cryptography\MachineGuid.
  virtual std::optional<std::string> machine_guid() const = 0;
};

// The registry of this system. On Linux: no registry (every root fails to open with kNoRegistry).
const Registry& system_registry();

}  // namespace vantreel::platform
