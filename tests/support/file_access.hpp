#pragma once
// Whether only the owner may use a file or object: on POSIX no group or other bits; on Windows an
// access list that admits the current user and no other account.
#include <gtest/gtest.h>

#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>

#include <vector>
#endif

namespace vantreel::testing {

#ifdef _WIN32
// Every allow entry names the current user or the system account (Wine reads an access list back
// from the Unix mode bits and always lists the system), and one names the user.
inline ::testing::AssertionResult owner_only_descriptor(PACL dacl) {
  if (!dacl) return ::testing::AssertionFailure() << "no access list: everyone has access";
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  bool got = ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  if (!got) return ::testing::AssertionFailure() << "no token user";
  PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  unsigned char system_sid[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof system_sid;
  ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &system_size);
  bool user_listed = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return ::testing::AssertionFailure() << "entry " << i << " unreadable";
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID who = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    if (::EqualSid(who, me)) user_listed = true;
    else if (!::EqualSid(who, system_sid)) return ::testing::AssertionFailure() << "entry " << i << " admits another account";
  }
  if (!user_listed) return ::testing::AssertionFailure() << "the user is not admitted";
  return ::testing::AssertionSuccess();
}
#endif

inline ::testing::AssertionResult is_owner_only(const std::filesystem::path& path) {
#ifdef _WIN32
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                     nullptr, &sd);
  if (rc != ERROR_SUCCESS) return ::testing::AssertionFailure() << "no security information: " << rc;
  auto result = owner_only_descriptor(dacl);
  ::LocalFree(sd);
  return result;
#else
  namespace fs = std::filesystem;
  std::error_code ec;
  auto perms = fs::status(path, ec).permissions();
  if (ec) return ::testing::AssertionFailure() << ec.message();
  if ((perms & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
    return ::testing::AssertionFailure() << "group or others have access";
  return ::testing::AssertionSuccess();
#endif
}

}  // namespace vantreel::testing
