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
            auto op = ac::agent_send_message(call.app(), std::move(request));
            co_return co_await std::move(op);
          });
  r.async("agent_abort", args(arg::id("serverKey")), [](Call& call, std::string key) -> Awaitable<Result<std::string>> {
    auto op = ac::agent_abort(call.app(), std::move(key));
            co_return co_await std::move(op);
  });
  r.async("agent_reset", args(arg::id("serverKey")), [](Call& call, std::string key) -> Awaitable<Result<std::string>> {
    auto op = ac::agent_reset(call.app(), std::move(key));
            co_return co_await std::move(op);
  });
  r.sync("get_ulvane_hints", args(), [](Call&) { return ac::get_ulvane_hints(); });
  r.async("parasite_send_message", args(arg::object("request", "ParasiteSendRequest")),
          [](Call& call, nlohmann::json request) -> Awaitable<Result<std::string>> {
            auto op = ac::parasite_send_message(call.app(), std::move(request));
            co_return co_await std::move(op);
          });
  r.async("parasite_abort", args(arg::id("agentId")), [](Call& call, std::string id) -> Awaitable<Result<std::string>> {
    auto op = ac::parasite_abort(call.app(), std::move(id));
            co_return co_await std::move(op);
  });
  r.async("parasite_reset", args(arg::id("agentId")), [](Call& call, std::string id) -> Awaitable<Result<std::string>> {
    auto op = ac::parasite_reset(call.app(), std::move(id));
            co_return co_await std::move(op);
  });
  r.async("parasite_list_installed", args(), [](Call& call) -> Awaitable<Result<std::string>> {
    auto op = ac::parasite_list_installed(call.app());
    co_return co_await std::move(op);
  });
}

}  // namespace vantreel::commands
