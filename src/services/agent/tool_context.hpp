#pragma once
// What one tool call needs besides its arguments. The caller owns everything referred to here and
// keeps it alive until the call's task has ended.
#include <stop_token>
#include <string_view>

#include "services/agent/local_command.hpp"
#include "services/agent/server_access.hpp"
#include "services/agent/web_fetch.hpp"
#include "utils/runtime.hpp"

namespace vantreel::services::agent {

struct AgentToolContext {
  Runtime& runtime;       // blocking work: processes, files, HTTP transfers
  ServerAccess& servers;  // the saved servers
  // The turn's cancellation: a running local command's process tree is ended and a transfer is
  // stopped when it fires.
  std::stop_token stop = {};
  LocalCommandOptions local = {};
  WebFetchOptions web = {};
};

// The empty text and exactly "local" mean this machine; any other text names a saved server.
inline bool is_local_target(std::string_view server_id) { return server_id.empty() || server_id == "local"; }

}  // namespace vantreel::services::agent
