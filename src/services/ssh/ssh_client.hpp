#pragma once
// The SSH client: one session to one server, opened with a password, serving any number of
// commands, each on a channel of its own. At most `max_channels` channels are open at once (a
// default sshd allows ten sessions per connection); the other commands wait, in the order they
// were handed over, until a channel is free.
//
// A libssh session is not thread-safe, so every session has one I/O thread of its own that does
// all of its work: it resolves and connects (within the open limit), checks the server's host key
// against our known-hosts file (trust on first use: an unknown key is recorded, a changed key is
// refused naming both fingerprints), logs in, and then serves the channels of the commands handed
// to it. Callers never touch libssh; they hand a command over and get one completion back, called
// on the I/O thread.
//
// A command ends with its output and exit status, or with an error: a channel that closes without
// an exit status (a command killed by a signal) is an error. Its time limit counts from the moment
// it gets its channel. When the limit passes or it is cancelled, the remote command is sent a KILL
// signal request and its channel is closed; the session itself stays usable. A waiting command
// that is cancelled ends at once, without reaching the server.
//
// A command's output is collected as it arrives, all of it or, when the command asks for a bound,
// only the last `keep_last` bytes of each stream (utils/tail_sink.hpp): a command that prints
// gigabytes costs the session a bounded amount of memory, and the result still counts every byte.
//
// Dropping the last handle ends the session: commands still running are ended as cancelled, the
// connection is closed and the I/O thread joined.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "services/agent/server_access.hpp"

namespace vantreel::services::ssh {

// What went wrong, as far as the callers tell cases apart. The operating system's errno travels
// beside the text for the connection errors.
enum class SshErrorKind {
  HostNotFound,      // the name could not be resolved
  ConnectRefused,    // ECONNREFUSED
  ConnectTimedOut,   // the TCP connection did not complete within the open limit (ETIMEDOUT)
  AccessDenied,      // EACCES / EPERM on connect (a local firewall rule)
  OtherOs,           // any other system error on the way to the server
  OpenTimedOut,      // connected, but the SSH exchange did not complete within the open limit
  HostKeyChanged,    // the server's key differs from the one recorded
  AuthFailed,        // the password was refused
  NoExitStatus,      // the channel closed without an exit status
  TimeLimit,         // the command's deadline passed
  Cancelled,         // the caller cancelled the command, or the session was dropped
  Protocol,          // any other failure of the SSH client
};

struct SshError {
  SshErrorKind kind = SshErrorKind::Protocol;
  std::string text;  // the display text; never holds the password
  int os_errno = 0;  // for the connection errors
};

inline constexpr std::chrono::seconds kDefaultOpenLimit{20};
inline constexpr std::size_t kDefaultMaxChannels = 8;

struct SshConnectParams {
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  std::string password;
  std::filesystem::path known_hosts;  // our trust-on-first-use file
  std::chrono::milliseconds open_limit = kDefaultOpenLimit;
  std::size_t max_channels = kDefaultMaxChannels;  // at least 1
};

// One command's end: `ok` with the output, or the error.
struct SshExecResult {
  bool ok = false;
  agent::ServerCommandOutput output;
  SshError error;
};

class SshSession {
 public:
  using OpenDone = std::function<void(std::shared_ptr<SshSession> session, SshError error)>;
  using ExecDone = std::function<void(SshExecResult)>;

  // Starts the session's I/O thread, which opens the session; `done` is called once on that
  // thread, with the session on success, else with null and the error.
  static void open(SshConnectParams params, OpenDone done);

  // An id for exec() and cancel(); taken first, so a cancel can be in place before the command
  // is handed over (its completion may run, on another thread, before exec() returns).
  std::uint64_t reserve_id();
  // Runs `command` on a new channel once one is free; `stdin_data` is written to its standard
  // input, which is then closed. `limit` counts from the channel's start. With `keep_last` set, only
  // that many bytes of each output stream are kept (the last ones). `done` is called once, on the
  // I/O thread. A stop on `stop` ends it as a cancel does; the I/O thread looks at the token on
  // each pass (at least every 50 ms), so no callback is hung on it.
  void exec(std::uint64_t id, std::string command, std::string stdin_data, std::chrono::milliseconds limit,
            std::optional<std::size_t> keep_last, ExecDone done, std::stop_token stop = {});
  // Ends the command with that id, also when it has not been handed over yet.
  void cancel(std::uint64_t id);

  // False once the connection is known to be lost.
  bool connected() const;

  ~SshSession();
  SshSession(const SshSession&) = delete;
  SshSession& operator=(const SshSession&) = delete;

  struct Core;

 private:
  explicit SshSession(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

// The fingerprint form of a key ("SHA256:" and unpadded base64), as the messages show it.
// Exposed for tests that check a refusal text.
std::string key_fingerprint_from_base64(const std::string& type, const std::string& base64);

}  // namespace vantreel::services::ssh
