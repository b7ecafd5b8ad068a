#pragma once
// Windows back end only: UTF-8 ⇄ UTF-16 and the system's error texts.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace vantreel::platform {

std::wstring utf8_to_wide(std::string_view text);
// Ill-formed UTF-16 (a lone surrogate) becomes U+FFFD.
std::string wide_to_utf8(std::wstring_view text);
// The system's message for a Win32 error code, without the trailing line break.
std::string system_error_text(DWORD code);
std::string last_error_text();
// A variable of the process environment (the one children inherit, not the C run time's copy).
std::optional<std::wstring> environment_variable(const wchar_t* name);

}  // namespace vantreel::platform
