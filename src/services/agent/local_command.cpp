#include "services/agent/local_command.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>

#include "services/agent/command_guard.hpp"
#include "utils/log.hpp"
#include "utils/platform/process.hpp"
#include "utils/result.hpp"

namespace vantreel::services::agent {

namespace {

ToolOutcome outcome_of(const platform::ProcessOutput& out, std::uint64_t limit_secs) {
  if (out.timed_out) return ToolOutcome::fail(fmt::format("Command timed out after {}s", limit_secs));
  if (out.cancelled) return ToolOutcome::fail("Command cancelled");
  int code = out.status.code_or_signal();
  std::string text = shape_kept_output(out.stdout_data, out.stdout_bytes, out.stderr_data, out.stderr_bytes, code);
  return {std::move(text), code == 0};
}

Awaitable<ToolOutcome> run_local(Runtime& runtime, std::string command, std::stop_token stop,
                                 LocalCommandOptions options) {
  std::uint64_t limit_secs =
      command_timeout_secs(command) == kLongCommandSecs ? options.long_limit_secs : options.short_limit_secs;

  platform::SpawnOptions spawn;
  spawn.program = options.shell;
  spawn.args = {"-c", command};
  platform::RunLimits limits;
  limits.timeout = std::chrono::seconds(limit_secs);
  limits.stop = stop;
  limits.kill_grace = options.kill_grace;
  limits.keep_last = kCommandOutputKeep;  // the model is shown the last 8000 bytes at most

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

}  // namespace

Awaitable<ToolOutcome> exec_local_command(Runtime& runtime, std::string command, std::stop_token stop,
                                          LocalCommandOptions options) {
  log::infof(kLogTarget, "[AgentTools] Local exec: {}", command_log_preview(command));
  if (auto pattern = refused_command_pattern(command, local_command_guard_context())) {
    log::warnf(kLogTarget, "[AgentTools] BLOCKED dangerous command: {}", command_log_preview(command));
    co_return ToolOutcome::fail(blocked_command_message(*pattern));
  }
  auto op = run_local(runtime, std::move(command), std::move(stop), std::move(options));
  co_return co_await std::move(op);
}

Awaitable<ToolOutcome> exec_built_local_command(Runtime& runtime, std::string command, std::stop_token stop,
                                                LocalCommandOptions options) {
  log::infof(kLogTarget, "[AgentTools] Local exec: {}", command_log_preview(command));
  auto op = run_local(runtime, std::move(command), std::move(stop), std::move(options));
  co_return co_await std::move(op);
}

}  // namespace vantreel::services::agent
