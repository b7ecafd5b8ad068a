#pragma once
// Bodies of the built-in agent's and the parasite agents' commands. The session maps, the server
// access and the options are managed states of the application; a missing session map is a
// start-up fault reported as the command's failure. Without a registered ServerAccess the tools
// answer as a build without SSH.
#include <string>

#include <nlohmann/json.hpp>

#include "ipc/app_handle.hpp"
#include "utils/result.hpp"
#include "utils/runtime.hpp"

namespace vantreel::commands::agent_commands {

inline constexpr std::string_view kAgentEvent = "agent_event";
inline constexpr std::string_view kParasiteEvent = "parasite_event";

// Starts a turn; answers the session key as a JSON string.
Awaitable<Result<std::string>> agent_send_message(ipc::AppHandle& app, nlohmann::json request);
Awaitable<Result<std::string>> agent_abort(ipc::AppHandle& app, std::string server_key);
Awaitable<Result<std::string>> agent_reset(ipc::AppHandle& app, std::string server_key);
Result<std::string> get_ulvane_hints();

Awaitable<Result<std::string>> parasite_send_message(ipc::AppHandle& app, nlohmann::json request);
Awaitable<Result<std::string>> parasite_abort(ipc::AppHandle& app, std::string agent_id);
Awaitable<Result<std::string>> parasite_reset(ipc::AppHandle& app, std::string agent_id);
Awaitable<Result<std::string>> parasite_list_installed(ipc::AppHandle& app);

}  // namespace vantreel::commands::agent_commands
