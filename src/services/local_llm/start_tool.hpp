#pragma once
// start_tool: starting one tool the registry knows, in the first way its definition and the
// machine allow. Calls run one at a time under the launcher's mutex, which is held for the whole
// launch; the same tool is refused for 3 s after an accepted call, also when that launch failed.
//
// The order: the throttle; Claude Code's onboarding; for a desktop app that must restart to read a
// new model, ending its running copies (and 800 ms for them to go); then Codex (and Codex Desktop
// with a third-party relay) on its own path; an explicit command line; the definition's start
// command when its first word is on PATH; the Store app when no executable exists on disk; the
// desktop executable; VS Code for an extension; the definition's command when on PATH. The
// blocking steps run on a blocking worker while the task keeps the mutex.
#include <chrono>
#include <optional>
#include <string>

#include "utils/result.hpp"
#include "utils/runtime.hpp"

namespace vantreel::services::local_llm {

struct StartToolOptions {
  std::chrono::milliseconds restart_wait{800};  // after running copies were ended
};

Awaitable<Result<void>> start_tool(Runtime& runtime, std::string tool_id, std::optional<std::string> start_command,
                                   StartToolOptions options = {});

// The steps after the throttle and the restart, as one blocking call (the mutex held by the caller).
Result<void> launch_tool(const std::string& tool_id, const std::optional<std::string>& start_command);

}  // namespace vantreel::services::local_llm
