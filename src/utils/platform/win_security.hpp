#pragma once
// Windows back end only: who a process runs as, and access lists that admit one user alone.
#include <windows.h>

#include <optional>
#include <string>

namespace vantreel::platform {

// The user SID of this process's token as text ("S-1-5-21-…"); nothing when it cannot be read.
std::optional<std::wstring> current_user_sid();
// The same for another process; nothing when the process cannot be opened for a query.
std::optional<std::wstring> process_user_sid(DWORD pid);

// A security descriptor with a protected access list (nothing inherited from the folder or the
// namespace) that grants full access to one user and to nobody else.
class OwnerOnlySecurity {
 public:
  static OwnerOnlySecurity for_user(const std::wstring& sid);
  // Invalid when the current user cannot be named.
  static OwnerOnlySecurity for_current_user();

  OwnerOnlySecurity() = default;
  ~OwnerOnlySecurity();
  OwnerOnlySecurity(OwnerOnlySecurity&& other) noexcept;
  OwnerOnlySecurity& operator=(OwnerOnlySecurity&& other) noexcept;
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

  bool valid() const { return descriptor_ != nullptr; }
  // For CreateFileW, CreateNamedPipeW, CreateMutexW; not inheritable. Valid while this lives.
  SECURITY_ATTRIBUTES* attributes();

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace vantreel::platform
