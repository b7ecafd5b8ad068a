#pragma once
// The seam through which the agent tools reach the user's saved servers. Everything that runs on
// a server goes through `ServerAccess::run`, which gives a command's raw result (its bytes and exit
// status) or the text of why it could not run; `exec_over_ssh` shapes that result the way the
// local runner shapes its own. The server-bound tools that are more than one command (the sudo
// password, plug-in deployment, uploads and downloads) are members of their own.
//
// The base class is the build without an SSH client: every member answers kSshUnavailable. The SSH
// client pool derives from it. Implementations choose the time limit of a command with
// command_timeout_secs, and their failure texts reach the model unchanged.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "services/agent/tool_outcome.hpp"
#include "utils/result.hpp"
#include "utils/runtime.hpp"

namespace vantreel::services::agent {

inline constexpr std::string_view kSshUnavailable = "SSH is not available in this build";

// What one command on a server gave: raw bytes, not decoded; each stream whole, or only its end
// when the command was run with a bound (the counts then say how many bytes the stream carried).
struct ServerCommandOutput {
  std::string stdout_data;
  std::string stderr_data;
  std::uint32_t exit_status = 0;
  // 0 when the stream is whole (its size is the count).
  std::uint64_t stdout_bytes = 0;
  std::uint64_t stderr_bytes = 0;

  std::uint64_t stdout_total() const { return std::max<std::uint64_t>(stdout_bytes, stdout_data.size()); }
  std::uint64_t stderr_total() const { return std::max<std::uint64_t>(stderr_bytes, stderr_data.size()); }
};

class ServerAccess {
 public:
  virtual ~ServerAccess() = default;

  // Runs `command` exactly as given on the saved server `server_id`. With `keep_last` set, only
  // about that many bytes of each output stream are kept (the last ones), however much it prints.
  virtual Awaitable<Result<ServerCommandOutput>> run(std::string server_id, std::string command, std::stop_token stop,
                                                     std::optional<std::size_t> keep_last);

  virtual Awaitable<ToolOutcome> get_sudo_password(std::string server_id);
  // The tools of several commands: a stop ends the one that runs and none other starts (but the
  // clean-up of an upload, which keeps the target whole).
  virtual Awaitable<ToolOutcome> deploy_plugin(std::string server_id, std::string plugin_id, std::uint16_t port,
                                               std::stop_token stop);
  virtual Awaitable<ToolOutcome> upload_file(std::string server_id, std::string local_path, std::string remote_path,
                                             std::stop_token stop);
  virtual Awaitable<ToolOutcome> download_file(std::string server_id, std::string remote_path, std::string local_path,
                                               std::stop_token stop);
};

// The shared raw road: logs "[AgentTools] SSH exec on {id}: {log_text}" and runs the command,
// keeping each output stream whole.
// A command's text reaches the log only when the caller hands it over as `log_text` (a command of
// the model, or a builder's text without payload); otherwise the line gives its shape alone
// (command_log_size), so file contents, base64 bodies and passwords never reach the log.
Awaitable<Result<ServerCommandOutput>> run_on_server(ServerAccess& servers, std::string server_id, std::string command,
                                                     std::stop_token stop, std::string log_text = {});

// The shaped road: the failure text as it stands (success false), else shape_command_output of
// the decoded streams and the exit status, success exactly when the status is 0. Only the end of
// each stream that the shaping can show is kept while the command runs (kCommandOutputKeep).
Awaitable<ToolOutcome> exec_over_ssh(ServerAccess& servers, std::string command, std::string server_id,
                                     std::stop_token stop, std::string log_text = {});

// The shaping alone, for callers that looked at the raw result first.
ToolOutcome shape_server_output(const ServerCommandOutput& out);

}  // namespace vantreel::services::agent
