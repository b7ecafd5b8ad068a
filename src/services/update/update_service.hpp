#pragma once
// The self-update: reads the signed version index of the requested release, speed-tests the two
// download sources, streams the installer into a fresh private folder while hashing it, and starts
// it only when size and SHA-256 match the signed ones. The caller then ends the program.
// Blocking: run it on the blocking pool.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace vantreel::services::update {

// The production release signing key (Ed25519, public half).
inline constexpr std::string_view kReleasePublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAILe1K8Qgp9S+ygrzXv1xrJoGnaNNrfQ1A+SKDO+6f18=\n"
    "-----END PUBLIC KEY-----\n";

struct UpdateSources {
  std::string release_host = "https://github.com";      // the program's own repository lives here
  std::string release_repository = "vantreel/vantreel";  // account/repository
  std::string mirror_host = "https://vantreel.app";     // the maker's web host with the download mirror
  std::string public_key_pem = std::string(kReleasePublicKey);
  std::filesystem::path ca_file;     // certificates to trust; the system's when empty
  std::filesystem::path temp_root;   // where staging folders go; the system's temporary folder when empty
  std::string running_version = VANTREEL_VERSION;
};

// The source to download from, given each one's answer time (none: it did not qualify): the
// fastest, the earlier one on equal times, the first when none qualified.
std::size_t pick_source(const std::vector<std::optional<std::chrono::steady_clock::duration>>& times);

class UpdateService {
 public:
  // status is "speed_test", "downloading" or "launching".
  using Progress = std::function<void(std::string_view status, std::uint8_t percent)>;

  explicit UpdateService(UpdateSources sources = {}) : sources_(std::move(sources)) {}

  // Everything up to a confirmed launch of the installer (600 ms after its start, unless it had
  // already failed). Refused while another call runs.
  Result<void> download_and_install(std::string_view version, const Progress& progress);

  std::string release_url(std::string_view version, std::string_view file) const;
  std::string mirror_url(std::string_view file) const;

 private:
  Result<void> run(std::string_view version, const Progress& progress);

  UpdateSources sources_;
  std::atomic<bool> busy_{false};
};

}  // namespace vantreel::services::update
