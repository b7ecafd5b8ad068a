#pragma once
// A release served the way the self-update expects it, over TLS from a scripted loopback server:
// an Ed25519 key pair and a certificate made with the openssl command, a signed version index and
// installers that are shell scripts.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "services/update/update_service.hpp"
#include "support/scripted_http_server.hpp"

namespace vantreel::testing {

class SignedRelease {
 public:
  // Key pair and certificate in `dir`.
  explicit SignedRelease(const std::filesystem::path& dir);

  ScriptedHttpServer& server() { return *server_; }
  // Sources on this server (release host and mirror host alike), trusting its CA, staging under
  // `temp_root`, running version 1.0.0.
  services::update::UpdateSources sources(const std::filesystem::path& temp_root) const;

  // The index text for `version`, signed with the key (`size` and `sha256` as given).
  std::string index(const std::string& version, const std::string& file, std::uint64_t size,
                    const std::string& sha256) const;
  // The index for `installer` as the bytes of the file of `version`.
  std::string index_for(const std::string& version, const std::string& installer) const;
  // Paths of both sources for `version` (installer and index).
  static std::string release_path(const std::string& version, const std::string& file);
  static std::string mirror_path(const std::string& file);

  std::string public_key_pem() const { return public_key_; }

  // "#!/bin/sh" writing "installed" into `marker`, then exiting with `code`.
  static std::string installer_script(const std::filesystem::path& marker, int code = 0);

  std::string sha256(const std::string& bytes) const;
  // The same for a file, read by openssl.
  std::string openssl_sha256_of(const std::filesystem::path& file) const;
  const TlsIdentity& tls_identity() const { return tls_; }

 private:
  std::string openssl(std::vector<std::string> args) const;
  std::filesystem::path dir_;
  TlsIdentity tls_;
  std::string public_key_;
  std::unique_ptr<ScriptedHttpServer> server_;
};

}  // namespace vantreel::testing
