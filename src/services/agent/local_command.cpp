#include "services/agent/local_command.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>

#include "utils/log.hpp"
#include "utils/platform/process.hpp"
#include "utils/result.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::agent {

namespace {

ToolOutcome outcome_of(const platform::ProcessOutput& out, std::uint64_t limit_secs) {
  if (out.timed_out) return ToolOutcome::fail(fmt::format("Command timed out after {}s", limit_secs));
  if (out.cancelled) return ToolOutcome::fail("Command cancelled");
  int code = out.status.code_or_signal();
  std::string text = shape_command_output(utf8::to_valid(out.stdout_data), utf8::to_valid(out.stderr_data), code);
  return {std::move(text), code == 0};
}

}  // namespace

Awaitable<ToolOutcome> exec_local_command(Runtime& runtime, std::string command, std::stop_token stop,
                                          LocalCommandOptions options) {
  log::infof(kLogTarget, "[AgentTools] Local exec: {}", command_log_preview(command));
  if (auto pattern = dangerous_pattern_in(command)) {
    log::warnf(kLogTarget, "[AgentTools] BLOCKED dangerous command: {}", command_log_preview(command));
    co_return ToolOutcome::fail(blocked_command_message(*pattern));
  }
  std::uint64_t limit_secs =
      command_timeout_secs(command) == kLongCommandSecs ? options.long_limit_secs : options.short_limit_secs;

  platform::SpawnOptions spawn;
  spawn.program = options.shell;
  spawn.args = {"-c", command};
  platform::RunLimits limits;
  limits.timeout = std::chrono::seconds(limit_secs);
  limits.stop = stop;
  limits.kill_grace = options.kill_grace;

  auto work = [spawn = std::move(spawn), limits]() -> Result<platform::ProcessOutput> {
    return platform::run_process(spawn, limits);
  };
  std::optional<Result<platform::ProcessOutput>> result;
  std::string join_error;
  try {
    auto op = runtime.run_blocking(std::move(work));
    result.emplace(co_await std::move(op));
  } catch (const std::exception& e) {
    join_error = e.what();
  }
  if (!result) co_return ToolOutcome::fail(fmt::format("Task join error: {}", join_error));
  if (!*result) co_return ToolOutcome::fail(fmt::format("Failed to execute command: {}", result->error()));
  co_return outcome_of(result->value(), limit_secs);
}

}  // namespace vantreel::services::agent
