#pragma once
// Text in a legacy character set, decoded by the system's own converters (iconv on POSIX, the code
// pages of Windows).
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::platform {

// `body` in the character set named `charset` (an IANA name such as "windows-1252" or
// "shift_jis", any case), as UTF-8; an undecodable sequence becomes a replacement character and
// decoding goes on after it. Nothing when the system does not know the character set.
std::optional<std::string> decode_charset(std::string_view body, const std::string& charset);

}  // namespace vantreel::platform
