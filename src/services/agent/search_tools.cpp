#include "services/agent/search_tools.hpp"

#include "services/agent/data_guard.hpp"
#include "services/agent/shell_commands.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"

#include <algorithm>

namespace vantreel::services::agent {

namespace {

Awaitable<ToolOutcome> run_search(const AgentToolContext& ctx, std::string command, const std::string& folder,
                                  std::string server_id) {
  if (!is_local_target(server_id)) {
    auto op = exec_over_ssh(ctx.servers, std::move(command), std::move(server_id), ctx.stop);
    co_return co_await std::move(op);
  }
  // The shell reads a leading "~/" as the home folder (see quote_shell_path); so does the guard.
  std::string guarded = folder;
  if (auto home = platform::home_dir(); home && (folder == "~" || folder.rfind("~/", 0) == 0))
    guarded = platform::path_text(*home / folder.substr(std::min<std::size_t>(folder.size(), 2)));
  if (auto refusal = refuse_program_data_path(guarded)) co_return ToolOutcome::fail(*refusal);
  auto op = exec_local_command(ctx.runtime, std::move(command), ctx.stop, ctx.local);
  co_return co_await std::move(op);
}

}  // namespace

Awaitable<ToolOutcome> grep_on_target(const AgentToolContext& ctx, std::string pattern, std::string folder,
                                      bool case_insensitive, std::string server_id) {
  auto op = run_search(ctx, build_grep_command(pattern, folder, case_insensitive), folder, std::move(server_id));
  co_return co_await std::move(op);
}

Awaitable<ToolOutcome> glob_on_target(const AgentToolContext& ctx, std::string pattern, std::string folder,
                                      std::string server_id) {
  auto op = run_search(ctx, build_find_command(pattern, folder), folder, std::move(server_id));
  co_return co_await std::move(op);
}

}  // namespace vantreel::services::agent
