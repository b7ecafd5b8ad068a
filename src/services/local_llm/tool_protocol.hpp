#pragma once
// Tools between the Anthropic Messages and Chat Completions forms: one tool definition to one
// "function" tool, and the tool_use blocks of one message to its "tool_calls". Pure; every missing
// or mistyped member takes a default, so neither can fail.
#include <nlohmann/json.hpp>

#include <vector>

namespace vantreel::services::local_llm {

using Json = nlohmann::json;

// {"type":"function","function":{"name","description","parameters"}}; "parameters" is a copy of
// "input_schema" whenever present (null included), else an empty object schema.
Json anthropic_tools_to_openai(const Json& tool);

// One call per block, in order: "id" (default "call_0"), "index" (position among the blocks),
// "type" "function", and "function" with "name" and the compact JSON text of "input" ("{}" when
// absent), keys in ascending order.
Json tool_use_blocks_to_tool_calls(const std::vector<const Json*>& blocks);

}  // namespace vantreel::services::local_llm
