#include "services/agent/search_tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "services/agent/command_output.hpp"
#include "services/agent/data_guard.hpp"
#include "services/agent/shell_commands.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::agent {

namespace {

namespace fs = std::filesystem;

// The folder as the local shell will use it: a leading "~/" is the home folder (see
// quote_shell_path), anything else is relative to the working folder as it stands.
std::string local_search_root(const std::string& folder) {
  if (auto home = platform::home_dir(); home && (folder == "~" || folder.rfind("~/", 0) == 0))
    return platform::path_text(*home / folder.substr(std::min<std::size_t>(folder.size(), 2)));
  return folder;
}

// Nothing when the search may start at `folder`; else the refusal. A search that starts above the
// data folder is allowed, and the searches themselves skip the data folder's name.
std::optional<std::string> refuse_local_search(const std::string& folder) {
  const std::string root = local_search_root(folder);
  if (auto refusal = refuse_program_data_path(root)) return refusal;
  std::error_code ec;
  fs::file_status st = fs::status(platform::path_from_text(root), ec);
  // A FIFO, socket or device named as the folder would be read and hold the search.
  if (!ec && fs::exists(st) && !fs::is_directory(st) && !fs::is_regular_file(st))
    return fmt::format("Not a folder or a regular file: {}", folder);
  return std::nullopt;
}

std::vector<std::string> local_skip_dirs() { return program_data_folder_names(); }

// grep reads every file below its folder: none of them may be a data-folder file under another name.
std::optional<std::string> refuse_local_grep(const std::string& folder) {
  if (auto refusal = refuse_local_search(folder)) return refusal;
  return refuse_linked_data_below(local_search_root(folder), local_skip_dirs());
}

Awaitable<ToolOutcome> run_search(const AgentToolContext& ctx, std::string command, std::string server_id) {
  if (!is_local_target(server_id)) {
    std::string log_text = command_log_preview(command);
    auto op = exec_over_ssh(ctx.servers, std::move(command), std::move(server_id), ctx.stop, std::move(log_text));
    co_return co_await std::move(op);
  }
  auto op = exec_built_local_command(ctx.runtime, std::move(command), ctx.stop, ctx.local);
  co_return co_await std::move(op);
}

}  // namespace

Awaitable<ToolOutcome> grep_on_target(const AgentToolContext& ctx, std::string pattern, std::string folder,
                                      bool case_insensitive, std::string server_id) {
  std::string command;
  if (is_local_target(server_id)) {
    // The check may walk the folder: off the async threads.
    auto check = [folder] { return refuse_local_grep(folder); };
    auto check_op = ctx.runtime.run_blocking(std::move(check));
    std::optional<std::string> refusal = co_await std::move(check_op);
    if (refusal) co_return ToolOutcome::fail(*refusal);
    command = build_grep_command(pattern, folder, case_insensitive, local_skip_dirs());
  } else {
    command = build_grep_command(pattern, folder, case_insensitive);
  }
  auto op = run_search(ctx, std::move(command), std::move(server_id));
  co_return co_await std::move(op);
}

Awaitable<ToolOutcome> glob_on_target(const AgentToolContext& ctx, std::string pattern, std::string folder,
                                      std::string server_id) {
  std::string command;
  if (is_local_target(server_id)) {
    if (auto refusal = refuse_local_search(folder)) co_return ToolOutcome::fail(*refusal);
    command = build_find_command(pattern, folder, local_skip_dirs());
  } else {
    command = build_find_command(pattern, folder);
  }
  auto op = run_search(ctx, std::move(command), std::move(server_id));
  co_return co_await std::move(op);
}

}  // namespace vantreel::services::agent
