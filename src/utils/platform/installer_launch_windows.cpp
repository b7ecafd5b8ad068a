#include "utils/platform/installer_launch.hpp"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <fmt/format.h>

namespace vantreel::platform {

Result<void> check_installer_signature(const std::filesystem::path& installer) {
  std::wstring path = installer.wstring();
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  if (status != ERROR_SUCCESS)
    return make_error(fmt::format("the installer's Authenticode signature is not valid (0x{:08x})",
                                  static_cast<unsigned long>(status)));
  return {};
}

}  // namespace vantreel::platform
