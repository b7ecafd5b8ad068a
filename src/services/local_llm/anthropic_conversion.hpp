#pragma once
// Anthropic Messages requests to Chat Completions requests for the local model server, and its
// whole (not streamed) chat answers back to Anthropic messages. Pure functions on JSON values that
// never log; every missing or mistyped member takes a fixed default and everything not read is
// dropped. Objects come out with their keys in ascending order. The one failure: an answer with a
// tool call whose arguments nest deeper than the program's limit for outside JSON (256 levels)
// converts to no message, never to one whose call has lost its input.
//
// Two departures from a member-by-member copy keep the conversation intact: text blocks sent
// beside tool_result blocks follow the tool messages as a message of their own, and "tool_choice"
// is written in the Chat form ("auto", "none", "required" or a named function).
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/result.hpp"

namespace vantreel::services::local_llm {

using Json = nlohmann::json;

Json anthropic_to_openai_request(const Json& request);

// The id is "msg_" and `now_ms` (whole milliseconds since 1970). Error: "a tool call's arguments
// nest deeper than 256 levels".
Result<Json> openai_to_anthropic_response(const Json& answer, std::uint64_t now_ms);
Result<Json> openai_to_anthropic_response(const Json& answer);

// The Anthropic usage of a Chat Completions "usage" value: input_tokens (prompt tokens less the
// cached ones), output_tokens (completion tokens) and, when the server reports cached prompt
// tokens (prompt_tokens_details.cached_tokens), cache_read_input_tokens. Missing or mistyped
// counts are 0.
Json openai_usage_to_anthropic(const Json& usage);

// The Anthropic "tool_choice" in the Chat form; null when it names no form that Chat knows.
Json anthropic_tool_choice_to_openai(const Json& choice);

// Arguments text of a tool call: exactly one JSON value, blanks around it allowed; anything else
// gives {}. Nothing when the text nests deeper than 256 levels: such a call is no call.
std::optional<Json> parse_tool_arguments(std::string_view text);

}  // namespace vantreel::services::local_llm
