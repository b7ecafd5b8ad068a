#pragma once
// Deployment of one of our plug-in servers to a saved server: the server's OS and CPU choose the
// pre-built binary, the release feed gives the version (and, when it has one, the binary's
// SHA-256), the server downloads the binary itself with curl over HTTPS only, the checksum is
// checked before the binary is made executable, and the plug-in is restarted in the background on
// the requested port. Without a checksum only the configured download host is used, and the log
// says that the binary is unverified. When the feed cannot be read (no answer, a status outside
// 2xx, no usable version in it) the deployment stops with that reason before anything is
// downloaded or started; so does a probe of the server's OS or CPU that could not run (a lost
// connection): its error is never taken for the OS's name. Plug-in ids and versions are limited to
// [A-Za-z0-9._-].
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "services/agent/server_access.hpp"

namespace vantreel::services::ssh {

struct DeployOptions {
  std::string version_feed_url = "https://vantreel.com/api/version/index.json";
  std::string download_host = "https://download.vantreel.com";  // "/releases/{version}/{binary}"
  std::string repository_url = "https://github.com/vantreel/vantreel-agent";
  // A CA bundle for the feed request and, as a path on the server, for its curl; empty: the
  // systems' own trust stores.
  std::filesystem::path ca_file;
  std::chrono::milliseconds feed_limit = std::chrono::seconds(8);
  // Extra tries of the health check while the plug-in refuses connections, a second apart (0: the
  // one try).
  unsigned health_retries = 0;
};

struct PluginRelease {
  std::string version;
  std::optional<std::string> sha256;  // 64 lower-case hex digits
};

// "{id}-linux-aarch64", "{id}-linux-x86_64", "{id}-darwin-aarch64", "{id}-darwin-x86_64" or
// "{id}-win.exe" from the lower-cased `uname -s` and `uname -m` texts.
std::string plugin_binary_name(std::string_view plugin_id, std::string_view os, std::string_view arch);

// Only [A-Za-z0-9._-], not empty, and not only dots.
bool is_safe_name(std::string_view text);

// Parses a release feed body: a JSON object with a `version` text ("v" is put in front) and an
// optional `sha256` (64 hex digits, either case; anything else is no checksum). The error says what
// made the body unusable.
Result<PluginRelease> parse_release_feed(std::string_view body);

// The release the feed names, or why it cannot be had.
Awaitable<Result<PluginRelease>> latest_plugin_release(const DeployOptions& options);

// A stop ends the command that runs on the server and starts no other.
Awaitable<agent::ToolOutcome> deploy_plugin_over_ssh(agent::ServerAccess& servers, std::string server_id,
                                                     std::string plugin_id, std::uint16_t port,
                                                     const DeployOptions& options, std::stop_token stop = {});

}  // namespace vantreel::services::ssh
