#pragma once
// One tool call of the agent's model, from its name and argument text to its outcome.
//
// The argument text is parsed first (parse_tool_arguments: one JSON value, nesting bounded),
// then the name is matched byte for byte against the catalogue, then the tool's keys are read: a
// missing required argument gives the tool's refusal text and nothing runs; so does a NUL in a path,
// a name, a command, a pattern or a URL that the tool reads ("{key} contains a NUL character"),
// which a C call would otherwise cut short there (file contents and edit strings keep theirs). Server ids are
// resolved against the session target (the first of the request's server ids that is neither empty
// nor "local"): a call that omits its server id, or names this machine, while the session targets
// a server is redirected there, with a warning in the log. The executor never fails: every refusal
// is an outcome with success false, and so is a tool that throws ("Tool {name} failed: {what}",
// logged as an error).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/agent/tool_context.hpp"
#include "services/agent/tool_outcome.hpp"

namespace vantreel::services::agent {

// The plug-in port when the call gives none (or one that is not a whole number).
inline constexpr std::uint16_t kDefaultPluginPort = 8090;

Awaitable<ToolOutcome> execute_agent_tool(const AgentToolContext& ctx, std::string name, std::string arguments,
                                          std::vector<std::string> server_ids);

// The first server id that is neither empty nor "local".
std::optional<std::string> session_target(const std::vector<std::string>& server_ids);

// A present, non-empty id other than "local" stands; otherwise the session target when there is one
// (logging "[AgentTools] GUARD: ..."), else "local" for a missing id and "" for an empty one.
std::string resolve_tool_server_id(const std::optional<std::string>& target, const std::optional<std::string>& arg);

// A command on this machine (empty id or "local") or on the saved server the id names.
Awaitable<ToolOutcome> exec_on_target(const AgentToolContext& ctx, std::string command, std::string server_id);

}  // namespace vantreel::services::agent
