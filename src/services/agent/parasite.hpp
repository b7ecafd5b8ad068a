#pragma once
// Installed agent command-line tools driven as the page's second engine ("parasite" agents). The
// one drivable tool is Claude Code ("claudecode"): each message is one run of
// `claude -p --output-format json`, with `--resume <session>` once a run has named its session.
//
// The message goes on standard input, never on the command line, so a message that starts with
// "-" is no option. Permissions for the run are options of that run; nothing is written to the
// tool's own settings. A stop request ends the child's process tree.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/agent/session_map.hpp"
#include "utils/runtime.hpp"

namespace vantreel::services::agent {

inline constexpr std::string_view kClaudeCodeId = "claudecode";
inline constexpr std::string_view kUserCancelledKey = "error.userCancelled";

struct ParasiteOptions {
  std::string claude_program = "claude";  // looked up on PATH
  std::chrono::milliseconds probe_timeout{5000};
  std::chrono::milliseconds kill_grace{2000};
  // Extra variables for the child (tests point it at a loopback upstream).
  std::vector<std::pair<std::string, std::string>> env;
};

struct ParasiteSession {
  std::optional<std::string> session_id;  // the tool's own conversation id
  bool busy = false;
  std::uint64_t run = 0;
  std::stop_source cancel;
};

struct StartedRun {
  std::uint64_t run = 0;
  std::optional<std::string> session_id;
  std::stop_token stop;
};

// The operations on the shared map, each on its strand. begin: nothing when the agent is busy.
// end: clears busy for run `run` and keeps the session id it reported. abort: cancels the running
// child (false when none runs). reset: forgets the session id; a run still going keeps its answer
// to itself.
Awaitable<std::optional<StartedRun>> begin_parasite_run(ParasiteSessionMap& map, std::string agent_id);
Awaitable<void> end_parasite_run(ParasiteSessionMap& map, std::string agent_id, std::uint64_t run,
                                 std::optional<std::string> session_id);
Awaitable<bool> abort_parasite_run(ParasiteSessionMap& map, std::string agent_id);
Awaitable<void> reset_parasite_session(ParasiteSessionMap& map, std::string agent_id);

// The arguments of one Claude Code run.
std::vector<std::string> claude_run_args(const std::optional<std::string>& session_id);

struct ParasiteRunResult {
  std::optional<std::string> text;      // the result text
  std::optional<std::string> error;     // what went wrong (kUserCancelledKey when stopped)
  std::optional<std::string> session_id;
};

// One run of agent `agent_id` with `message` (blocking).
ParasiteRunResult run_parasite(const std::string& agent_id, const std::string& message,
                               const std::optional<std::string>& session_id, std::stop_token stop,
                               const ParasiteOptions& options);

// The ids whose version probe exits with 0 (blocking).
std::vector<std::string> installed_parasites(const ParasiteOptions& options);

}  // namespace vantreel::services::agent
