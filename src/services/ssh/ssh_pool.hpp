#pragma once
// The SSH connection pool: one open session per saved-server id, shared by every agent tool that
// works on that server, and the runner of the server-bound tools.
//
// A command first makes sure its server has a usable session: a pooled one must answer the probe
// ("echo ok" within 3 s); otherwise the saved server is read, its password deciphered, and a new
// session opened (within the open limit) and pooled. There is one connection per server: while
// one caller opens it, the others that need that server wait for the same open and share its
// result (a server's start-up limit would reset a burst of parallel logins). The maps are guarded
// by a plain mutex held only to read or change them, never across a probe, an open or a command,
// so one slow server never holds up another. Commands on one server run side by side, each on its
// own channel, at most `max_channels` at once (probes included); the rest wait their turn.
//
// The deciphered password is kept with the pooled session (in memory only) for the sudo hand-off
// (sudo_hand_off.hpp): a command of the model that uses sudo runs behind a prelude that unlocks
// sudo with the password from standard input and drops it, once the user's start-up files on the
// server still hash as they did before the first hand-off there since the pool started or the
// server was last saved (evict()). Every form of the password in the output of a Model or Shown
// command is masked as "***" (a bounded output is kept with a margin, so that a form cut by its
// start is dropped whole); Content output comes back as the server sent it, with the mask beside
// it. The password never reaches a log line, the model or an event.
//
// A time limit or a cancel ends the remote command; the session stays pooled. Changing or removing
// a saved server evicts its entry (evict()).
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "records/ssh_server.hpp"
#include "services/agent/command_output.hpp"
#include "services/agent/server_access.hpp"
#include "services/ssh/plugin_deploy.hpp"
#include "services/ssh/ssh_client.hpp"
#include "services/ssh/sudo_hand_off.hpp"

namespace vantreel::services::ssh {

inline constexpr std::string_view kProbeCommand = "echo ok";

// get_sudo_password for this machine, where no password is kept.
inline constexpr std::string_view kLocalSudoHandOff =
    "NO_LOCAL_SUDO_PASSWORD_STORED. Vantreel does not collect local sudo passwords. Do NOT call this tool again for "
    "local. Default path: (1) prefer non-sudo alternatives first \u2014 nvm for Node, `pip install --user` for Python, "
    "`cargo install` for Rust binaries; (2) if sudo is truly unavoidable, HAND OFF to the user: in your <chat> reply "
    "give the exact copy-paste commands from the tool's Embedded Install Reference (plus its homepage/docs URL), and in "
    "one short sentence explain this step needs their sudo password and is faster to run locally. Mention briefly that "
    "they MAY paste the password in chat if they prefer, but do not press for it. If the user has already volunteered "
    "their password (now or earlier in this conversation), you may run `echo '<password>' | sudo -S <command>`. Mask "
    "the password as '***' in any command or text echoed back to the UI, and do NOT include it in your final summary.";
// get_sudo_password for a saved server without a usable password.
inline constexpr std::string_view kAskForSudoPassword =
    "No password saved for this server. Ask the user in <chat> for their sudo password, then run: echo '<password>' | "
    "sudo -S <command>";

struct SshPoolOptions {
  // Empty: the saved-server file and the known-hosts file of the data folder.
  std::function<std::vector<records::SSHServer>()> load_servers;
  std::filesystem::path known_hosts;
  std::chrono::milliseconds open_limit = kDefaultOpenLimit;
  std::chrono::milliseconds probe_limit = std::chrono::seconds(3);
  std::size_t max_channels = kDefaultMaxChannels;  // per session
  // The two time-limit classes of a command (command_timeout_secs picks one).
  std::chrono::milliseconds short_limit = std::chrono::seconds(agent::kShortCommandSecs);
  std::chrono::milliseconds long_limit = std::chrono::seconds(agent::kLongCommandSecs);
  DeployOptions deploy;
};

// Opens a session (on its own I/O thread) and resumes the caller with it or the error.
struct OpenedSession {
  std::shared_ptr<SshSession> session;
  SshError error;
};
Awaitable<OpenedSession> open_ssh_session(SshConnectParams params);

// Runs one command on a session, ending it remotely at `limit` or when `stop` fires; with
// `keep_last` set only the end of each output stream is kept.
Awaitable<SshExecResult> run_ssh_command(std::shared_ptr<SshSession> session, std::string command,
                                         std::string stdin_data, std::chrono::milliseconds limit,
                                         std::stop_token stop = {}, std::optional<std::size_t> keep_last = {});

class SshClientPool : public agent::ServerAccess {
 public:
  explicit SshClientPool(SshPoolOptions options = {});

  Awaitable<Result<agent::ServerCommandOutput>> run(std::string server_id, std::string command, std::stop_token stop,
                                                    std::optional<std::size_t> keep_last,
                                                    agent::CommandUse use) override;
  Awaitable<agent::ToolOutcome> get_sudo_password(std::string server_id) override;
  Awaitable<agent::ToolOutcome> deploy_plugin(std::string server_id, std::string plugin_id, std::uint16_t port,
                                              std::stop_token stop) override;
  Awaitable<agent::ToolOutcome> upload_file(std::string server_id, std::string local_path, std::string remote_path,
                                            std::stop_token stop) override;
  Awaitable<agent::ToolOutcome> download_file(std::string server_id, std::string remote_path, std::string local_path,
                                              std::stop_token stop) override;

  // Drops the pooled session of `server_id` and the start-up file hashes taken there; a command
  // still running on it finishes first.
  void evict(const std::string& server_id);
  // The number of pooled sessions.
  std::size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<SshSession> session;
    std::string password;  // deciphered; for the sudo hand-off only
    std::shared_ptr<const agent::SecretMask> mask;  // of the password; none without one
  };
  struct Connected {
    Entry entry;        // no session: `error` says why
    std::string error;
  };
  // An open in progress, and the callers waiting for it.
  struct Opening {
    bool done = false;
    Connected result;
    std::vector<std::function<void(Connected)>> waiters;
  };
  Awaitable<Result<Entry>> ensure_connected(const std::string& server_id, std::stop_token stop);
  Awaitable<Connected> open_and_pool(std::string server_id, std::shared_ptr<Opening> opening);
  // Nothing when the start-up files hash as at the first hand-off on the server (taking the hashes
  // then), else the refusal.
  Awaitable<std::optional<std::string>> check_startup_files(const std::string& server_id, const Entry& entry,
                                                            std::stop_token stop);
  std::vector<records::SSHServer> servers() const;
  std::filesystem::path known_hosts() const;

  SshPoolOptions options_;
  mutable std::mutex mu_;  // guards the three maps
  std::map<std::string, Entry> entries_;
  std::map<std::string, std::shared_ptr<Opening>> opening_;
  std::map<std::string, std::string> startup_hashes_;  // server id -> the hash command's output
};

// The process's pool, empty, as the start-up registers it (the executor is not needed: every
// session has its own I/O thread).
inline std::shared_ptr<SshClientPool> ssh_client_pool(const boost::asio::any_io_executor& = {}) {
  return std::make_shared<SshClientPool>();
}

}  // namespace vantreel::services::ssh
