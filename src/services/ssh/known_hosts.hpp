#pragma once
// The host keys we trust: one line per server in the OpenSSH known-hosts form
// ("host type base64", the host written "[host]:port" when the port is not 22), in a file that
// only its owner may read or write (0600). A key seen for the first time is recorded; a key that
// differs from the recorded one is reported with the recorded key, so the caller can refuse it.
// Every read-change-write of the file holds one process-wide mutex and replaces it atomically.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace vantreel::services::ssh {

struct HostKey {
  std::string type;    // "ssh-ed25519", "ecdsa-sha2-nistp256", ...
  std::string base64;  // the key's blob
};

// "host" for port 22, else "[host]:port".
std::string known_host_name(std::string_view host, std::uint16_t port);

// The recorded key when it differs from `presented` (the caller refuses); nothing when it
// matches or was unknown and is now recorded. An error when the file cannot be read or written.
Result<std::optional<HostKey>> trust_host_key(const std::filesystem::path& file, std::string_view host,
                                              std::uint16_t port, const HostKey& presented);

// Drops the recorded key of that server, if any (a missing file is fine).
Result<void> forget_host_key(const std::filesystem::path& file, std::string_view host, std::uint16_t port);

}  // namespace vantreel::services::ssh
