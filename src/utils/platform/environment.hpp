#pragma once
// Environment variables looked up the way Windows does it, and the system's Unicode lower-casing.
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::platform {

// An environment variable whose name equals `name` without regard to ASCII case (the exact name
// wins when both exist). Nothing when unset or when its value is not valid UTF-8.
std::optional<std::string> env_value_any_case(std::string_view name);

// Full lower-casing of a UTF-8 text by the system's Unicode tables; invalid sequences become U+FFFD.
std::string lower_text(std::string_view text);

}  // namespace vantreel::platform
