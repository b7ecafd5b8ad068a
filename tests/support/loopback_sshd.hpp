#pragma once
// Debian's OpenSSH sshd on 127.0.0.1 and a free port, with its own config, host keys and log in a
// temporary folder, for tests that need a real SSH server. Password logins of one local test user
// (created with useradd and chpasswd on first use; the tests run as root). Two host keys are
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
  static constexpr const char* kUser = "vantreeltest";
  static constexpr const char* kPassword = "Te$t 'pass' \"w0rd\"";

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
  // The test user's home folder, and a fresh folder in it owned by the user.
  static std::filesystem::path user_home();
  std::filesystem::path user_folder(const std::string& name) const;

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
