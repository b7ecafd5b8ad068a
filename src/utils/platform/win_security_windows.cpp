#include "utils/platform/win_security.hpp"

#include <sddl.h>

#include <utility>
#include <vector>

namespace vantreel::platform {

namespace {

std::optional<std::wstring> token_user_sid(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return std::nullopt;
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

std::optional<std::wstring> user_sid_of(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  auto sid = token_user_sid(token);
  ::CloseHandle(token);
  return sid;
}

}  // namespace

std::optional<std::wstring> current_user_sid() { return user_sid_of(::GetCurrentProcess()); }

std::optional<std::wstring> process_user_sid(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::nullopt;
  auto sid = user_sid_of(process);
  ::CloseHandle(process);
  return sid;
}

OwnerOnlySecurity OwnerOnlySecurity::for_user(const std::wstring& sid) {
  OwnerOnlySecurity out;
  // P: protected, nothing inherited; one allow entry, generic all, for that user.
  std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &out.descriptor_, nullptr))
    out.descriptor_ = nullptr;
  return out;
}

OwnerOnlySecurity OwnerOnlySecurity::for_current_user() {
  auto sid = current_user_sid();
  if (!sid) return {};
  return for_user(*sid);
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
  if (descriptor_) ::LocalFree(descriptor_);
}

OwnerOnlySecurity::OwnerOnlySecurity(OwnerOnlySecurity&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, nullptr)) {}

OwnerOnlySecurity& OwnerOnlySecurity::operator=(OwnerOnlySecurity&& other) noexcept {
  if (this != &other) {
    if (descriptor_) ::LocalFree(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, nullptr);
  }
  return *this;
}

SECURITY_ATTRIBUTES* OwnerOnlySecurity::attributes() {
  attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
  return &attributes_;
}

}  // namespace vantreel::platform
