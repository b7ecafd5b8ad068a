#pragma once
// Checks for names that arrive from outside (a news language code, a conversation key) and are
// later used as one component of a file name inside one of our folders.
#include <string_view>

#include "utils/result.hpp"

namespace vantreel::records {

// Accepts a text that can stand as a single path component without leaving its folder: not
// empty, not "." or "..", no "/", "\" or ":" (a drive or stream on Windows), no control
// characters (U+0000 to U+001F and U+007F). The error text starts with "invalid " and `what`
// (for example "news language") and names the rule that was broken.
Result<void> validate_file_name_component(std::string_view name, std::string_view what = "name");

}  // namespace vantreel::records
