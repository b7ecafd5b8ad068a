#pragma once
// Conversion of a Responses request (as Codex sends it) into a Chat Completions request, and the
// small helpers it uses to repair the rebuilt message list.
#include "services/codex_proxy/json.hpp"
#include "services/codex_proxy/tool_names.hpp"
#include "utils/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

namespace vantreel::services::codex_proxy {

class SessionStore;

// Arrays and objects nested deeper than this are refused (no Codex request comes near it).
inline constexpr std::size_t kMaxRequestDepth = 256;

// The Chat Completions request for a Responses request body. Items and tools a chat provider
// cannot take are left out (and logged); the only failure is a body nested deeper than
// `kMaxRequestDepth`, answered as a bad request. Continues the conversation stored under
// "previous_response_id" and puts remembered reasoning back on replayed assistant messages.
// `tool_names`, when given, receives the chat names of namespaced and free-form tools so the
// answer's calls can be given back under Codex's names. The result's members are in key order.
Result<Json> convert_responses_request(const Json& body, const SessionStore& store, ToolNameMap* tool_names = nullptr);

// A provider that refuses "stream_options" or "reasoning_effort" (a 400 or 422 naming it) is asked
// once more without it (without both when the error names both): the request to send again, or
// nothing when the error names neither (or the request has neither). Called once per request, so
// a second refusal is the answer.
std::optional<Json> request_without_refused_parameter(const Json& chat, std::uint16_t status, std::string_view body);

// A provider in thinking mode refuses a conversation whose tool-call turns come without reasoning
// (a 400 or 422 naming "reasoning_content"), even when the thread began on a model that did not
// think and nothing remembers any. It is asked once more with the placeholder on each such turn:
// the request to send again, or nothing when the error names something else or no turn lacks it.
std::optional<Json> request_with_reasoning_placeholders(const Json& chat, std::uint16_t status, std::string_view body);

// The same placeholders whatever an error said: nothing when no tool-call turn lacks reasoning.
std::optional<Json> with_reasoning_placeholders(const Json& chat);

// The request to send once more after a refusal: without the refused parameter, else with the
// reasoning placeholders, else nothing (the refusal is the answer).
std::optional<Json> request_after_refusal(const Json& chat, std::uint16_t status, std::string_view body);

// The parameters a provider may refuse, and the name of the reasoning placeholder remedy.
inline constexpr const char* kRefusableParameters[] = {"stream_options", "reasoning_effort"};
inline constexpr std::string_view kReasoningRemedy = "reasoning_content";

// One mend for one refusal: the request to send again and the names of what was mended (refused
// parameters, or `kReasoningRemedy`), to be remembered for the provider. Each remedy takes away
// what it answers, so applying them in turn tries each at most once.
struct Remedy {
  Json request;
  std::vector<std::string> names;
};
std::optional<Remedy> remedy_for_refusal(const Json& chat, std::uint16_t status, std::string_view body);

// The request with remedies a provider needed before applied at once.
Json request_with_remedies(Json chat, const std::set<std::string>& remedies);

// The chat messages of one Responses input item, before merging and repair. A "reasoning" item
// becomes an assistant message that holds only "reasoning_content"; the converter attaches it to
// the assistant turn that follows.
std::vector<Json> convert_input_item(const Json& item, ToolNameMap& tool_names);

// {"role": "tool", "tool_call_id": id, "content": "(no result — tool execution was interrupted)"}.
Json placeholder_tool_results(const std::string& call_id);
std::vector<Json> placeholder_tool_results(const std::vector<std::string>& call_ids);

std::vector<std::string> tool_call_ids(const Json& tool_calls);
std::vector<std::string> unanswered_call_ids(const Json& tool_calls, const std::set<std::string>& answered);
std::vector<std::string> tool_output_texts(const Json& output);
std::vector<std::string> summary_texts(const Json& summary);
std::vector<std::string> sorted_dropped_tool_types(std::vector<std::string> types);
// Removes the tool messages answering dropped calls and assistant messages left empty.
void prune_after_dropped_calls(std::vector<Json>& messages, const std::set<std::string>& dropped_ids);

}  // namespace vantreel::services::codex_proxy
