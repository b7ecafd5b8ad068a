#pragma once
// Shell commands of the agent on this machine: `/bin/sh -c` with the command exactly as given.
//
// A command that command_guard.hpp refuses (a dangerous pattern as written or as the shell will
// read it, or a glob that matches the data folder) is refused before anything starts. The
// time limit (60 s, 600 s for commands that look long-running) and a stop request both end the
// command's whole process tree, not just the shell, and the outcome says which of the two ended
// it. The process runs on a blocking worker of the run time; the calling task only waits.
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>

#include "services/agent/command_output.hpp"
#include "services/agent/tool_outcome.hpp"
#include "utils/runtime.hpp"

namespace vantreel::services::agent {

struct LocalCommandOptions {
  // The two time-limit classes of command_timeout_secs, in seconds.
  std::uint64_t short_limit_secs = kShortCommandSecs;
  std::uint64_t long_limit_secs = kLongCommandSecs;
  // The shell, started with "-c" and the command.
  std::string shell = "/bin/sh";
  // Between SIGTERM and SIGKILL when the tree is ended.
  std::chrono::milliseconds kill_grace{2000};
};

// "[AgentTools] Local exec: ..." is logged first; a refusal is logged at warning level.
// Outcomes: the shaped output (success exactly when the exit code is 0), or
// "Command blocked: ...", "Failed to execute command: {}", "Task join error: {}",
// "Command timed out after {}s", "Command cancelled".
Awaitable<ToolOutcome> exec_local_command(Runtime& runtime, std::string command, std::stop_token stop = {},
                                          LocalCommandOptions options = {});

// The same without the command check, for a command that our own builders made with every value
// from outside as a quoted operand, whose paths the data-folder guard has judged (the folder names
// such a search skips would read as dangerous patterns).
Awaitable<ToolOutcome> exec_built_local_command(Runtime& runtime, std::string command, std::stop_token stop = {},
                                                LocalCommandOptions options = {});

}  // namespace vantreel::services::agent
