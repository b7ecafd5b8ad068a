#include "services/agent/parasite.hpp"

#include <fmt/format.h>

#include "services/agent/session_strand.hpp"
#include "utils/platform/process.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::agent {

namespace {

using nlohmann::json;

// At most `n` characters (not bytes).
std::string cut_chars(const std::string& s, std::size_t n) {
  std::size_t count = 0, i = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}

}  // namespace

Awaitable<std::optional<StartedRun>> begin_parasite_run(ParasiteSessionMap& map, std::string agent_id) {
  auto step = [&]() -> std::optional<StartedRun> {
    auto& slot = map.sessions[agent_id];
    if (!slot) slot = std::make_shared<ParasiteSession>();
    if (slot->busy) return std::nullopt;
    slot->busy = true;
    slot->run += 1;
    slot->cancel = std::stop_source();
    return StartedRun{slot->run, slot->session_id, slot->cancel.get_token()};
  };
  co_return co_await on_strand(map, std::move(step));
}

Awaitable<void> end_parasite_run(ParasiteSessionMap& map, std::string agent_id, std::uint64_t run,
                                 std::optional<std::string> session_id) {
  auto step = [&] {
    auto it = map.sessions.find(agent_id);
    if (it == map.sessions.end() || it->second->run != run) return;
    it->second->busy = false;
    if (session_id) it->second->session_id = std::move(session_id);
  };
  co_await on_strand(map, std::move(step));
}

Awaitable<bool> abort_parasite_run(ParasiteSessionMap& map, std::string agent_id) {
  auto step = [&] {
    auto it = map.sessions.find(agent_id);
    if (it == map.sessions.end() || !it->second->busy) return false;
    it->second->cancel.request_stop();
    return true;
  };
  co_return co_await on_strand(map, std::move(step));
}

Awaitable<void> reset_parasite_session(ParasiteSessionMap& map, std::string agent_id) {
  auto step = [&] {
    auto it = map.sessions.find(agent_id);
    if (it == map.sessions.end()) return;
    it->second->session_id.reset();
    it->second->run += 1;
    it->second->busy = false;
  };
  co_await on_strand(map, std::move(step));
}

std::vector<std::string> claude_run_args(const std::optional<std::string>& session_id) {
  std::vector<std::string> args = {"-p", "--output-format", "json", "--permission-mode", "acceptEdits"};
  if (session_id) {
    args.push_back("--resume");
    args.push_back(*session_id);
  }
  return args;
}

ParasiteRunResult run_parasite(const std::string& agent_id, const std::string& message,
                               const std::optional<std::string>& session_id, std::stop_token stop,
                               const ParasiteOptions& options) {
  if (agent_id != kClaudeCodeId) return {std::nullopt, fmt::format("Unknown parasite agent: {}", agent_id), {}};
  platform::SpawnOptions spawn;
  spawn.program = options.claude_program;
  spawn.args = claude_run_args(session_id);
  spawn.env = options.env;
  spawn.stdin_mode = platform::Stdio::Pipe;
  platform::RunLimits limits;
  limits.stop = stop;
  limits.kill_grace = options.kill_grace;
  auto out = platform::run_process(spawn, limits, message);
  if (!out) return {std::nullopt, fmt::format("Failed to spawn {}: {}", options.claude_program, out.error()), {}};
  if (out->cancelled || stop.stop_requested()) return {std::nullopt, std::string(kUserCancelledKey), {}};
  std::string out_text = utf8::to_valid(out->stdout_data);
  if (!out->status.success()) {
    std::string err = std::string(utf8::trim(utf8::to_valid(out->stderr_data)));
    if (err.empty()) err = std::string(utf8::trim(out_text));
    if (err.empty()) err = fmt::format("Claude Code exited with status {}", out->status.code_or_signal());
    return {std::nullopt, cut_chars(err, 500), {}};
  }
  json j = json::parse(out_text, nullptr, false);
  if (!j.is_object()) return {std::nullopt, "Claude Code gave an answer that is not JSON", {}};
  ParasiteRunResult r;
  if (j.contains("session_id") && j["session_id"].is_string()) r.session_id = j["session_id"].get<std::string>();
  std::string result = j.contains("result") && j["result"].is_string() ? j["result"].get<std::string>() : "";
  bool is_error = j.value("is_error", false) || (j.contains("subtype") && j["subtype"] != "success");
  if (is_error)
    r.error = result.empty() ? std::string("Claude Code returned an error with no message") : result;
  else
    r.text = result;
  return r;
}

std::vector<std::string> installed_parasites(const ParasiteOptions& options) {
  platform::SpawnOptions spawn;
  spawn.program = options.claude_program;
  spawn.args = {"--version"};
  spawn.env = options.env;
  spawn.stdout_mode = platform::Stdio::Null;
  spawn.stderr_mode = platform::Stdio::Null;
  platform::RunLimits limits;
  limits.timeout = options.probe_timeout;
  auto out = platform::run_process(spawn, limits);
  if (out && out->status.success() && !out->timed_out) return {std::string(kClaudeCodeId)};
  return {};
}

}  // namespace vantreel::services::agent
