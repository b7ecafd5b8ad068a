// The built-in agent and parasite sessions.
#include "commands/groups.hpp"

namespace vantreel::commands {

void register_agent_group(Registry& r) {
  r.async_unavailable("agent_send_message", args(arg::object("request", "AgentRequest")));
  r.async_unavailable("agent_abort", args(arg::text("serverKey")));
  r.async_unavailable("agent_reset", args(arg::text("serverKey")));
  r.sync_unavailable("get_ulvane_hints", args());
  r.async_unavailable("parasite_send_message", args(arg::object("request", "ParasiteSendRequest")));
  r.async_unavailable("parasite_abort", args(arg::text("agentId")));
  r.async_unavailable("parasite_reset", args(arg::text("agentId")));
  r.async_unavailable("parasite_list_installed", args());
}

}  // namespace vantreel::commands
