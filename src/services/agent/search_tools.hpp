#pragma once
// The grep and glob tools: one POSIX pipeline, capped at 200 lines, run on the saved server through
// ServerAccess or on this machine through the local runner. On this machine the folder is judged
// first as the shell will use it ("~/" expanded): inside the program's data folder, or neither a
// folder nor a regular file (a FIFO would hold the search), it is refused; and a search that
// starts above the data folder skips it by name.
#include <string>

#include "services/agent/tool_context.hpp"
#include "services/agent/tool_outcome.hpp"

namespace vantreel::services::agent {

Awaitable<ToolOutcome> grep_on_target(const AgentToolContext& ctx, std::string pattern, std::string folder,
                                      bool case_insensitive, std::string server_id);

Awaitable<ToolOutcome> glob_on_target(const AgentToolContext& ctx, std::string pattern, std::string folder,
                                      std::string server_id);

}  // namespace vantreel::services::agent
