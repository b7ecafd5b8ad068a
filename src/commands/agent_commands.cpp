#include "commands/agent_commands.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "ipc/reply.hpp"
#include "services/ssh/ssh_pool.hpp"
#include "services/agent/agent_session.hpp"
#include "services/agent/agent_turn.hpp"
#include "services/agent/parasite.hpp"
#include "services/tools/bundled_assets.hpp"
#include "utils/log.hpp"

namespace vantreel::commands::agent_commands {

namespace {

namespace asio = boost::asio;
namespace ag = services::agent;
using nlohmann::json;

constexpr std::string_view kLog = "vantreel_core::commands::agent";

json event(std::string_view type, json data = json::object()) { return ag::agent_event(type, std::move(data)); }

template <class T>
Result<T*> state_of(ipc::AppHandle& app, std::string_view what) {
  if (T* s = app.states().find<T>()) return s;
  return make_error(fmt::format("{} are not set up", what));
}

// The SSH pool registered at start-up serves the server targets; a state registered under the
// seam's own type (tests) stands in for it.
ag::ServerAccess& servers_of(ipc::AppHandle& app) {
  static ag::ServerAccess without_ssh;
  if (auto* pool = app.states().find<services::ssh::SshClientPool>()) return *pool;
  if (auto* s = app.states().find<ag::ServerAccess>()) return *s;
  return without_ssh;
}

// Registered options stand as they are (tests set their own limits and notes); otherwise the
// reference notes are the program's bundled documents, when they can be found.
ag::TurnOptions turn_options_of(ipc::AppHandle& app) {
  if (auto* o = app.states().find<ag::TurnOptions>()) return *o;
  ag::TurnOptions options;
  if (auto assets = services::tools::bundled_assets())
    options.reference_docs = services::tools::agent_reference_docs(**assets);
  else
    log::warnf(kLog, "[AgentCommand] Reference documents unavailable: {}", assets.error());
  return options;
}

ag::ParasiteOptions parasite_options_of(ipc::AppHandle& app) {
  if (auto* o = app.states().find<ag::ParasiteOptions>()) return *o;
  return {};
}

Awaitable<void> agent_turn_task(ipc::AppHandle& app, ag::AgentSessionMap& sessions, std::string key,
                                ag::StartedTurn started, ag::AgentRequest request) {
  auto emit = [&app](const json& e) { app.emit(kAgentEvent, e.dump()); };
  // Should the turn throw, it still ends as a failed one: the session keeps its history and the
  // user's message, is freed, and the events close the turn.
  std::vector<records::Message> kept = started.history;
  kept.push_back({"user", request.message});
  auto op = ag::run_agent_turn(app.runtime(), servers_of(app), std::move(request), std::move(started.history),
                               started.stop, emit, turn_options_of(app));
  ag::TurnResult result;
  try {
    result = co_await std::move(op);
  } catch (const std::exception& e) {
    result = ag::TurnResult{std::move(kept), fmt::format("Internal error: {}", e.what())};
  }
  auto ended = ag::end_agent_turn(sessions, ag::agent_sessions_folder(), key, started.session, started.turn,
                                  std::move(result.history));
  co_await std::move(ended);
  if (result.error) {
    if (*result.error != ag::kCancelledByUser) log::errorf(kLog, "[AgentCommand] Agent error: {}", *result.error);
    emit(event("error", {{"message", *result.error}}));
  }
  emit(event("done"));
  emit(event("state", {{"state", "idle"}}));
}

Awaitable<void> parasite_task(ipc::AppHandle& app, ag::ParasiteSessionMap& sessions, std::string agent_id,
                              std::string message, ag::StartedRun started) {
  auto emit = [&app](const json& e) { app.emit(kParasiteEvent, e.dump()); };
  emit(event("state", {{"state", "processing"}}));
  auto work = [agent_id, message = std::move(message), session_id = started.session_id, stop = started.stop,
               options = parasite_options_of(app)] {
    return ag::run_parasite(agent_id, message, session_id, stop, options);
  };
  auto op = app.runtime().run_blocking(std::move(work));
  ag::ParasiteRunResult r = co_await std::move(op);
  auto ended = ag::end_parasite_run(sessions, agent_id, started.run, r.session_id);
  co_await std::move(ended);
  if (r.text) emit(event("text_delta", {{"text", *r.text}}));
  if (r.error) {
    if (*r.error != ag::kUserCancelledKey) log::errorf(kLog, "[ParasiteCommand] {} failed: {}", agent_id, *r.error);
    emit(event("error", {{"message", *r.error}}));
  }
  emit(event("done"));
  emit(event("state", {{"state", "idle"}}));
}

}  // namespace

Awaitable<Result<std::string>> agent_send_message(ipc::AppHandle& app, json request_json) {
  auto sessions = state_of<ag::AgentSessionMap>(app, "Agent sessions");
  if (!sessions) co_return make_error(sessions.error());
  auto request = ag::read_agent_request(request_json);
  if (!request) co_return make_error(request.error());
  std::string key = ag::agent_session_key(request->server_ids);
  auto begin = ag::begin_agent_turn(**sessions, ag::agent_sessions_folder(), key);
  auto started = co_await std::move(begin);
  if (!started) co_return make_error("Agent is already processing a request");
  auto task = agent_turn_task(app, **sessions, key, std::move(*started), std::move(*request));
  asio::co_spawn(app.runtime().executor(), std::move(task), asio::detached);
  co_return ipc::reply::text(key);
}

Awaitable<Result<std::string>> agent_abort(ipc::AppHandle& app, std::string server_key) {
  auto sessions = state_of<ag::AgentSessionMap>(app, "Agent sessions");
  if (!sessions) co_return make_error(sessions.error());
  auto op = ag::abort_agent_turn(**sessions, server_key);
  bool was_busy = co_await std::move(op);
  if (was_busy) log::infof(kLog, "[AgentCommand] Agent aborted for server: {}", server_key);
  co_return ipc::reply::boolean(was_busy);
}

Awaitable<Result<std::string>> agent_reset(ipc::AppHandle& app, std::string server_key) {
  auto sessions = state_of<ag::AgentSessionMap>(app, "Agent sessions");
  if (!sessions) co_return make_error(sessions.error());
  auto op = ag::reset_agent_session(**sessions, ag::agent_sessions_folder(), server_key);
  auto removed = co_await std::move(op);
  std::string how = removed ? "history deleted" : "history not deleted: " + removed.error();
  log::infof(kLog, "[AgentCommand] Session reset for server {}: {}", server_key, how);
  co_return ipc::reply::text(fmt::format("Session reset for {}", server_key));
}

Result<std::string> get_ulvane_hints() {
  static const json hints = {
      {"hints",
       json::array({json{{"action", "install"}, {"agent", "OpenClaw"}}, json{{"action", "install"}, {"agent", "Claude Code"}},
                    json{{"action", "install"}, {"agent", "Hermes Desktop"}}, json{{"action", "installGit"}},
                    json{{"action", "showSpecs"}}, json{{"action", "troubleshoot"}, {"agent", "OpenClaw"}},
                    json{{"action", "uninstall"}, {"agent", "OpenClaw"}}, json{{"action", "networkInfo"}},
                    json{{"action", "securityAudit"}}})}};
  return ipc::reply::text(hints.dump());
}

Awaitable<Result<std::string>> parasite_send_message(ipc::AppHandle& app, json request) {
  auto sessions = state_of<ag::ParasiteSessionMap>(app, "Parasite sessions");
  if (!sessions) co_return make_error(sessions.error());
  if (!request.is_object() || !request.contains("agentId") || !request["agentId"].is_string())
    co_return make_error("missing field `agentId`");
  if (!request.contains("message") || !request["message"].is_string()) co_return make_error("missing field `message`");
  std::string agent_id = request["agentId"].get<std::string>();
  auto begin = ag::begin_parasite_run(**sessions, agent_id);
  auto started = co_await std::move(begin);
  if (!started) co_return make_error(fmt::format("Parasite agent '{}' is already processing a request", agent_id));
  auto task = parasite_task(app, **sessions, agent_id, request["message"].get<std::string>(), std::move(*started));
  asio::co_spawn(app.runtime().executor(), std::move(task), asio::detached);
  co_return ipc::reply::null();
}

Awaitable<Result<std::string>> parasite_abort(ipc::AppHandle& app, std::string agent_id) {
  auto sessions = state_of<ag::ParasiteSessionMap>(app, "Parasite sessions");
  if (!sessions) co_return make_error(sessions.error());
  auto op = ag::abort_parasite_run(**sessions, agent_id);
  bool running = co_await std::move(op);
  log::infof(kLog, "[ParasiteCommand] aborted parasite agent: {}", agent_id);
  co_return ipc::reply::boolean(running);
}

Awaitable<Result<std::string>> parasite_reset(ipc::AppHandle& app, std::string agent_id) {
  auto sessions = state_of<ag::ParasiteSessionMap>(app, "Parasite sessions");
  if (!sessions) co_return make_error(sessions.error());
  auto op = ag::reset_parasite_session(**sessions, agent_id);
  co_await std::move(op);
  log::infof(kLog, "[ParasiteCommand] reset parasite session: {}", agent_id);
  co_return ipc::reply::null();
}

Awaitable<Result<std::string>> parasite_list_installed(ipc::AppHandle& app) {
  auto work = [options = parasite_options_of(app)] { return ag::installed_parasites(options); };
  auto op = app.runtime().run_blocking(std::move(work));
  std::vector<std::string> ids = co_await std::move(op);
  co_return ipc::reply::text_list(ids);
}

}  // namespace vantreel::commands::agent_commands
