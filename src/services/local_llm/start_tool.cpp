#include "services/local_llm/start_tool.hpp"

#include "services/local_llm/launch_preparation.hpp"
#include "services/local_llm/tool_launcher.hpp"
#include "services/tools/catalogue.hpp"
#include "services/tools/install_lookups.hpp"
#include "services/tools/lookups.hpp"
#include "utils/log.hpp"
#include "utils/platform/gui_launch.hpp"
#include "utils/platform/path_lookup.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

namespace vantreel::services::local_llm {

namespace {

constexpr std::string_view kTarget = "vantreel_core::services::process_manager";

Result<void> start_desktop_app(const std::string& tool_id) {
  auto exe = tools::resolve_tool_executable(tool_id);
  if (!exe) return make_error(fmt::format("No executable path found for tool '{}'", tool_id));
  log::infof(kTarget, "[ProcessManager] Starting GUI tool: {} at {}", tool_id, *exe);
  auto pid = platform::start_gui_program(*exe);
  if (!pid) return make_error(pid.error());
  log::infof(kTarget, "[ProcessManager] GUI tool {} started with PID: {}", tool_id, *pid);
  return {};
}

Result<void> start_vscode_for(const std::string& tool_id) {
  log::infof(kTarget, "[ProcessManager] Launching VS Code for extension tool: {}", tool_id);
  auto pid = platform::start_vscode();
  if (!pid) return make_error(pid.error());
  log::infof(kTarget, "[ProcessManager] VS Code launched for {} with PID: {}", tool_id, *pid);
  return {};
}

void log_call(const std::string& tool_id, const std::optional<std::string>& start_command) {
  log::infof(kTarget,
             "[ProcessManager] start_tool called: tool_id={}, start_command={}, get_tool_start_command={}, "
             "get_tool_command={}, get_tool_exe_path={}, is_vscode_extension={}",
             tool_id, tools::debug_option(start_command), tools::debug_option(tools::get_tool_start_command(tool_id)),
             tools::debug_option(tools::get_tool_command(tool_id)), tools::debug_option(tools::resolve_tool_executable(tool_id)),
             tools::is_vscode_extension(tool_id));
}

}  // namespace

Result<void> launch_tool(const std::string& tool_id, const std::optional<std::string>& start_command) {
  log_call(tool_id, start_command);

  if (tool_id == "codex" || (tool_id == "codexdesktop" && codex_has_third_party_relay()))
    return launch_codex_desktop(tool_id);

  if (start_command) {
    log::infof(kTarget, "[ProcessManager] Starting tool: {} with explicit command: {}", tool_id, *start_command);
    return spawn_tool_on_path(tool_id, *start_command);
  }

  if (auto command = tools::get_tool_start_command(tool_id)) {
    std::string base = command_word(*command);
    if (platform::find_in_path(base)) {
      log::infof(kTarget, "[ProcessManager] Starting CLI tool: {} with startCommand: {}", tool_id, *command);
      return spawn_tool_with_env(tool_id, *command);
    }
    log::warnf(kTarget, "[ProcessManager] startCommand base '{}' for tool '{}' not found in PATH, skipping", base, tool_id);
  }

  if (auto uri = tools::get_tool_launch_uri(tool_id)) {
    if (!tools::find_existing_tool_path(tool_id)) {
      log::infof(kTarget, "[ProcessManager] Launching MSIX/Store app for {}: {}", tool_id, *uri);
      return launch_via_shell_uri(tool_id, *uri);
    }
    log::infof(kTarget, "[ProcessManager] {} has a directly-launchable exe on disk; preferring it over the Store AUMID",
               tool_id);
  }

  if (tools::resolve_tool_executable(tool_id)) {
    log::infof(kTarget, "[ProcessManager] Found GUI exe for {}, launching as desktop app", tool_id);
    return start_desktop_app(tool_id);
  }

  if (tools::is_vscode_extension(tool_id)) {
    log::infof(kTarget, "[ProcessManager] Tool {} is a VS Code extension, launching VS Code", tool_id);
    return start_vscode_for(tool_id);
  }

  if (auto command = tools::get_tool_command(tool_id)) {
    if (platform::find_in_path(*command)) {
      log::infof(kTarget, "[ProcessManager] Falling back to CLI command for {}: {}", tool_id, *command);
      return spawn_tool_with_env(tool_id, *command);
    }
    log::warnf(kTarget, "[ProcessManager] CLI command '{}' for tool '{}' not found in PATH", *command, tool_id);
  }

  return make_error(
      fmt::format("No executable or command found for tool '{}'. The tool may be installed but not in PATH.", tool_id));
}

Awaitable<Result<void>> start_tool(Runtime& runtime, std::string tool_id, std::optional<std::string> start_command,
                                   StartToolOptions options) {
  auto& pm = process_manager();
  auto op = pm.mutex.scoped();
  auto guard = co_await std::move(op);

  if (recently_launched(pm.launch_times, tool_id)) co_return make_error(std::string(kPleaseWait));
  record_launch_time(pm.launch_times, tool_id);

  auto prepare = [tool_id] {
    if (tool_id == "claudecode") prepare_claude_code_settings();
    return tools::is_configurable_desktop_app(tool_id) && kill_running_instances(tool_id);
  };
  bool ended = co_await runtime.run_blocking(std::move(prepare));
  if (ended) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, options.restart_wait);
    auto wait = timer.async_wait(boost::asio::use_awaitable);
    co_await std::move(wait);
  }

  auto launch = [tool_id = std::move(tool_id), start_command = std::move(start_command)] {
    return launch_tool(tool_id, start_command);
  };
  auto result = co_await runtime.run_blocking(std::move(launch));
  co_return result;
}

}  // namespace vantreel::services::local_llm
