// The built-in agent and parasite sessions.
#include "commands/agent_commands.hpp"
#include "commands/groups.hpp"

namespace vantreel::commands {

namespace {
namespace ac = commands::agent_commands;
}  // namespace

void register_agent_group(Registry& r) {
  r.async("agent_send_message", args(arg::object("request", "AgentRequest")),
          [](Call& call, nlohmann::json request) -> Awaitable<Result<std::string>> {
            co_return ac::agent_send_message(call.app(), request);
          });
  r.async("agent_abort", args(arg::text("serverKey")), [](Call& call, std::string key) -> Awaitable<Result<std::string>> {
    co_return ac::agent_abort(call.app(), key);
  });
  // Deleting the file is small disk work: it stays on the run time.
  r.async("agent_reset", args(arg::text("serverKey")), [](Call& call, std::string key) -> Awaitable<Result<std::string>> {
    co_return ac::agent_reset(call.app(), key);
  });
  r.sync("get_ulvane_hints", args(), [](Call&) { return ac::get_ulvane_hints(); });
  r.async("parasite_send_message", args(arg::object("request", "ParasiteSendRequest")),
          [](Call& call, nlohmann::json request) -> Awaitable<Result<std::string>> {
            co_return ac::parasite_send_message(call.app(), request);
          });
  r.async("parasite_abort", args(arg::text("agentId")), [](Call& call, std::string id) -> Awaitable<Result<std::string>> {
    co_return ac::parasite_abort(call.app(), id);
  });
  r.async("parasite_reset", args(arg::text("agentId")), [](Call& call, std::string id) -> Awaitable<Result<std::string>> {
    co_return ac::parasite_reset(call.app(), id);
  });
  r.async("parasite_list_installed", args(), [](Call& call) -> Awaitable<Result<std::string>> {
    auto op = ac::parasite_list_installed(call.app());
    co_return co_await std::move(op);
  });
}

}  // namespace vantreel::commands
