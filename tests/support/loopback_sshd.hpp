#pragma once
// Debian's OpenSSH sshd on 127.0.0.1 and a free port, with its own config, host keys and log in a
// temporary folder, for tests that need a real SSH server. Password logins of local test users
// (created with useradd and chpasswd on first use; the tests run as root): the main one with bash
// (Debian's default, which reads ~/.bashrc for ssh commands), one each with dash and zsh, and one
// with bash whose password is a common word. Each may run /usr/bin/id through sudo. Two host keys are
// generated: restarting with the other one gives a server whose key changed. sshd keeps its own
// limits (MaxStartups 10:30:100, MaxSessions 10), as a stock server has them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "utils/platform/process.hpp"

namespace vantreel::testing {

class LoopbackSshd {
 public:
  // Not "vantreeltest", whom earlier builds made with /bin/sh and whose sudo rule they rewrite.
  static constexpr const char* kUser = "vantreelbash";
  static constexpr const char* kPassword = "Te$t 'pass' \"w0rd\"";

  struct User {
    const char* name;
    const char* shell;
    const char* password;
  };
  static constexpr User kBashUser{kUser, "/bin/bash", kPassword};
  static constexpr User kDashUser{"vantreeldash", "/bin/dash", kPassword};
  static constexpr User kZshUser{"vantreelzsh", "/usr/bin/zsh", kPassword};
  static constexpr User kWordUser{"vantreelword", "/bin/bash", "ubuntu"};
  static constexpr User kUsers[] = {kBashUser, kDashUser, kZshUser, kWordUser};

  // Throws std::runtime_error when the user or sshd cannot be set up.
  LoopbackSshd();
  ~LoopbackSshd();
  LoopbackSshd(const LoopbackSshd&) = delete;
  LoopbackSshd& operator=(const LoopbackSshd&) = delete;

  std::uint16_t port() const { return port_; }
  // Stops sshd (open sessions are cut) and starts it again on the same port with host key 0 or 1.
  void restart(int host_key = 0);
  void stop();

  // The SHA-256 fingerprint of host key 0 or 1 as ssh-keygen prints it ("SHA256:...").
  std::string host_key_fingerprint(int host_key) const;
  // A key pair of the test user's own (authorized for logins), for checks made with OpenSSH's
  // client: the private key's path.
  std::filesystem::path user_key() const;
  // "Accepted password for" lines in sshd's log so far.
  int logins() const;
  // A test user's home folder, and a fresh folder in it owned by the user.
  static std::filesystem::path user_home(const char* user = kUser);
  std::filesystem::path user_folder(const std::string& name, const char* user = kUser) const;
  // Writes `content` to a file of a test user (root writes it, the user owns it).
  static void write_user_file(const std::filesystem::path& path, const std::string& content, const char* user = kUser);

 private:
  void start(int host_key);
  // "NAME=VALUE" that sshd sets in every session of this fixture (SetEnv), and the end of them.
  std::string marker() const;
  void kill_marked_sessions() const;

  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  std::optional<platform::Child> child_;
};

}  // namespace vantreel::testing
