#pragma once
// One instance per user. The first launch holds the instance endpoint; a later launch hands its
// command line and working folder over to it and ends.
//
// POSIX: a Unix socket, owner-only, in $XDG_RUNTIME_DIR (else an owner-only folder in /tmp); each
// peer's user is read with SO_PEERCRED. Windows: a named mutex in the session's namespace marks
// the first instance, which serves a one-instance named pipe whose access list admits only the
// same user; each client's token user is read through its process id. The running instance
// confirms a hand-over once it holds the data; a launch that gets no confirmation (it was refused,
// or the instance went away) has not handed over.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantreel::platform {

class SingleInstance {
 public:
  enum class Outcome { First, HandedOver, Failed };
  using OnSecond = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // `endpoint`: the socket's path (POSIX) or the pipe's name, \\.\pipe\… (Windows). Only a launch
  // running as `admitted_user` (a uid in decimal; a SID text) may hand over; the current user
  // when not given.
  explicit SingleInstance(std::filesystem::path endpoint = default_endpoint(),
                          std::optional<std::string> admitted_user = std::nullopt);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // POSIX: $XDG_RUNTIME_DIR/vantreel-instance.sock, or an owner-only folder in /tmp when the
  // variable is unset (empty when that folder is not ours alone). Windows: a pipe named after the
  // user's SID and the logon session.
  static std::filesystem::path default_endpoint();
  // The current user as `admitted_user` spells it; empty when it cannot be read.
  static std::string current_user();

  // Becomes the one instance, or hands args and cwd to the running one.
  Outcome acquire(const std::vector<std::string>& args, const std::string& cwd);
  // Starts accepting later launches (after acquire() gave First). The callback runs on the
  // guard's own thread.
  void listen(OnSecond on_second);
  const std::filesystem::path& endpoint() const { return endpoint_; }
  // Stops serving and gives the endpoint up (also done on destruction).
  void release();

  struct Impl;

 private:
  std::filesystem::path endpoint_;
  std::unique_ptr<Impl> impl_;
};

// The hand-over message: the command line and folder as JSON; bytes that are not UTF-8 travel
// with U+FFFD in their place. Reading takes what it understands of at most kMaxHandOver bytes.
inline constexpr std::size_t kMaxHandOver = 64 * 1024;
std::string encode_hand_over(const std::vector<std::string>& args, const std::string& cwd);
void decode_hand_over(const std::string& data, std::vector<std::string>& args, std::string& cwd);

}  // namespace vantreel::platform
