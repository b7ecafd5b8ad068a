#pragma once
// Conversion of one whole (non-streamed) Chat Completions answer into a Responses object.
#include "services/codex_proxy/json.hpp"
#include "services/codex_proxy/tool_names.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::services::codex_proxy {

class SessionStore;

// Builds the Responses object of a chat completion: a message item for non-empty text, one
// function-call item per named tool call, status from the finish reason, usage in the Responses
// form. Remembers the reasoning by call and by text within `conversation` (the request's
// "prompt_cache_key"), and, when `keep`, the conversation (`messages` plus the assistant turn)
// under the new response id. Cannot fail.
Json chat_completion_to_response(const Json& completion, std::vector<Json> messages, SessionStore& store,
                                 const std::optional<std::string>& model, bool keep,
                                 const ToolNameMap& tool_names = {}, std::string_view conversation = {});

// Tool calls of a chat answer in the chat form of a stored assistant message.
Json collect_tool_call_entries(const Json& tool_calls);
// The same list without calls whose function name is missing or blank (each logged).
Json drop_unnamed_tool_calls(Json tool_calls);

}  // namespace vantreel::services::codex_proxy
