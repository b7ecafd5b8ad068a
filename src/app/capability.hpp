#pragma once
// The one capability of the program: which shell operations a page may call. Granted to the
// window "main" and to every window whose label begins "tool-", from the embedded front end only.
// The program's own commands are outside it.
#include "utils/result.hpp"

#include <span>
#include <string_view>

namespace vantreel::app {

// Granted shell operations, named "plugin:<area>|<operation>".
std::span<const std::string_view> granted_operations();

bool window_label_matches(std::string_view label);  // "main" or "tool-*"
bool is_tool_window(std::string_view label);        // "tool-*"
bool is_shell_operation(std::string_view command);   // "plugin:…"
// Refuses with "Command {} not allowed by ACL" unless the operation is granted to the window
// and the call comes from the embedded front end.
Result<void> check_shell_operation(std::string_view command, std::string_view window_label, bool local_origin);

}  // namespace vantreel::app
