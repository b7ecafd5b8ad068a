#pragma once
// The argument text of one tool call of the agent's model, read as JSON: one value, spaces, tabs,
// line feeds and carriage returns after it allowed. Text that nests deeper than the program's
// limit for outside JSON (256 levels) is refused before anything is built from it, with "nested
// deeper than 256 levels"; every other fault gives the JSON reader's message (without its
// bracketed class name). Whatever comes back may be copied, written and compared safely.
#include <nlohmann/json.hpp>

#include <string_view>

#include "utils/result.hpp"

namespace vantreel::services::agent {

Result<nlohmann::ordered_json> parse_tool_arguments(std::string_view text);

}  // namespace vantreel::services::agent
