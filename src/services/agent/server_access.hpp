#pragma once
// The seam through which the agent tools reach the user's saved servers. Everything that runs on
// a server goes through `ServerAccess::run`, which gives a command's raw result (its bytes and exit
// status) or the text of why it could not run; `exec_over_ssh` shapes that result the way the
// local runner shapes its own. The server-bound tools that are more than one command (the sudo
// password, plug-in deployment, uploads and downloads) are members of their own.
//
// A server's saved sudo password is masked ("***") in what is shown: the model's view, a log line,
// a history. Never in the bytes a tool reads to edit, copy or check: those come back as the server
// sent them (CommandUse::Content), with the mask beside them for any text shown from them.
//
// The base class is the build without an SSH client: every member answers kSshUnavailable. The SSH
// client pool derives from it. Implementations choose the time limit of a command with
// command_timeout_secs, and their failure texts reach the model unchanged.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "services/agent/tool_outcome.hpp"
#include "utils/result.hpp"
#include "utils/runtime.hpp"

namespace vantreel::services::agent {

inline constexpr std::string_view kSshUnavailable = "SSH is not available in this build";

// Who a command is for, which decides what the runner does around it.
enum class CommandUse {
  // A command of the model (shell_exec, the turn's own checks): a sudo in it is unlocked with the
  // server's saved password (sudo_hand_off.hpp), and its output is shown, masked.
  Model,
  // A command a tool built whose output is shown: masked, never unlocked.
  Shown,
  // A command a tool built whose output is data (a file's bytes to edit or copy, a size or a hash to
  // check): given as the server sent it, never unlocked, with `mask` set for what is shown of it.
  Content,
};

// The masking of one server's secret in texts that are shown.
class SecretMask {
 public:
  virtual ~SecretMask() = default;
  // `text` with every form of the secret as "***". With `cut_end` (the text is the head of a longer
  // one), a form cut off by the text's end is dropped as well.
  virtual std::string apply(std::string text, bool cut_end) const = 0;
};

// What one command on a server gave: raw bytes, not decoded; each stream whole, or only its end
// when the command was run with a bound (the counts then say how many bytes the stream carried).
struct ServerCommandOutput {
  std::string stdout_data;
  std::string stderr_data;
  std::uint32_t exit_status = 0;
  // 0 when the stream is whole (its size is the count).
  std::uint64_t stdout_bytes = 0;
  std::uint64_t stderr_bytes = 0;
  // Set on Content output of a server with a secret: every text shown from it goes through it
  // (shape_server_output and shown_text do).
  std::shared_ptr<const SecretMask> mask;

  std::uint64_t stdout_total() const { return std::max<std::uint64_t>(stdout_bytes, stdout_data.size()); }
  std::uint64_t stderr_total() const { return std::max<std::uint64_t>(stderr_bytes, stderr_data.size()); }
};

class ServerAccess {
 public:
  virtual ~ServerAccess() = default;

  // Runs `command` on the saved server `server_id`, as given or (a Model command that uses sudo)
  // behind the hand-off's prelude. With `keep_last` set, only about that many bytes of each output
  // stream are kept (the last ones), however much it prints.
  virtual Awaitable<Result<ServerCommandOutput>> run(std::string server_id, std::string command, std::stop_token stop,
                                                     std::optional<std::size_t> keep_last, CommandUse use);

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

// The shared raw road: logs "[AgentTools] SSH exec on {id}: {log_text}" and runs the command as
// Content, keeping each output stream whole and as the server sent it.
// A command's text reaches the log only when the caller hands it over as `log_text` (a command of
// the model, or a builder's text without payload); otherwise the line gives its shape alone
// (command_log_size), so file contents, base64 bodies and passwords never reach the log.
Awaitable<Result<ServerCommandOutput>> run_on_server(ServerAccess& servers, std::string server_id, std::string command,
                                                     std::stop_token stop, std::string log_text = {});

// The shaped road: the failure text as it stands (success false), else shape_command_output of
// the decoded streams and the exit status, success exactly when the status is 0. Only the end of
// each stream that the shaping can show is kept while the command runs (kCommandOutputKeep).
// `use` is Model or Shown.
Awaitable<ToolOutcome> exec_over_ssh(ServerAccess& servers, std::string command, std::string server_id,
                                     std::stop_token stop, std::string log_text = {},
                                     CommandUse use = CommandUse::Shown);

// The shaping alone, for callers that looked at the raw result first (masked by its `mask`).
ToolOutcome shape_server_output(const ServerCommandOutput& out);

// `text`, taken from `out`, as it may be shown: through out.mask when it has one.
std::string shown_text(const ServerCommandOutput& out, std::string text, bool cut_end = false);

}  // namespace vantreel::services::agent
