#pragma once
// One turn of the built-in agent: the user's message, then rounds of model call and tool calls
// until the model answers with text alone.
//
// Events ("agent_event" payloads, members in key order) go out in this order: state
// "processing"; per round the streamed "thinking", "text_delta", "tool_call_start" and
// "tool_call_args", with state "tool_calling" just before the round's first "tool_call_start";
// when the round asks for tools, state "executing", one "tool_result" per call in the calls'
// order, and state "processing" for the next round. The
// turn ends with "error" {message} when it failed or was cancelled ("Cancelled by user"), then
// "done" and state "idle". A round whose calls are all read-only and more than one runs them at
// once; any other round runs them one after the other. After `max_rounds` model calls that still
// asked for tools the turn fails. Every wait ends on the turn's stop token.
//
// The API key is deciphered here, once per turn, and reaches neither an event nor a log line.
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/chat_message.hpp"
#include "services/agent/agent_session.hpp"
#include "services/agent/llm_client.hpp"
#include "services/agent/tool_context.hpp"
#include "utils/runtime.hpp"

namespace vantreel::services::agent {

inline constexpr int kMaxAgentRounds = 40;

struct TurnOptions {
  LlmClientOptions llm = {};
  LocalCommandOptions local = {};
  WebFetchOptions web = {};
  int max_rounds = kMaxAgentRounds;
  // The tools' reference notes appended to the system prompt (empty: none).
  std::string reference_docs;
};

using AgentEventSink = std::function<void(const nlohmann::json& event)>;

// One event payload: `data` with its "type" (members in key order, as every event is written).
nlohmann::json agent_event(std::string_view type, nlohmann::json data = nlohmann::json::object());

// The system prompt for this request (target, machine, language, skills, reference notes).
std::string agent_system_prompt(const AgentRequest& request, const std::string& reference_docs);

// The endpoint the request names: Anthropic Messages when `anthropic_url` is present, else
// OpenAI Chat on `base_url`.
LlmEndpoint agent_endpoint(const AgentRequest& request, std::string api_key);

struct TurnResult {
  std::vector<records::Message> history;  // what the session keeps
  std::optional<std::string> error;       // the failure or "Cancelled by user"
};

// Runs the rounds on `history` (the user's message is appended first). Emits every event but the
// final "done" and "idle", which the caller sends once the session is idle again.
Awaitable<TurnResult> run_agent_turn(Runtime& runtime, ServerAccess& servers, AgentRequest request,
                                     std::vector<records::Message> history, std::stop_token stop,
                                     AgentEventSink emit, TurnOptions options = {});

}  // namespace vantreel::services::agent
