#pragma once
// Claude Desktop: pointing it at a model through a gateway profile, putting it back, and reading
// the model it was pointed at.
//
// Files (under the local application-data folder, on Windows only; elsewhere there are none):
//   Claude/claude_desktop_config.json, Claude-3p/claude_desktop_config.json  "deploymentMode"
//       set to "3p" (apply) or "1p" (restore); every other member stays. A file that exists but
//       cannot be read or parsed as a JSON object is refused and left as it is.
//   Claude-3p/configLibrary/<profile id>.json  the gateway profile
//   Claude-3p/configLibrary/_meta.json         the library index naming that profile
// and the relay file ~/.vantreel/claudedesktop.json (owner-only), read by the proxy's
// /v1/messages relay on every request: actualModel, apiKey, baseUrl, gatewayKey, modelName,
// relayMode.
//
// Gateway key: every apply writes "gatewayKey" into the relay file: 64 hexadecimal characters (32
// bytes from the system's random source), made on the first apply and kept by later ones while the
// relay file holds a well-formed one. Without relay mode the profile sends Claude Desktop to the
// local proxy with that key; the proxy refuses a request that does not carry it, and every request
// while the relay file has none. Restore deletes the relay file, and with it the key.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/model_info.hpp"
#include "utils/result.hpp"

namespace vantreel::services::tool_config {

inline constexpr std::string_view kClaudeProfileId = "3b6e6f7b-4b2f-1c7c-a2d6-9e8f4f1f0d0e";
inline constexpr std::string_view kClaudeDefaultModel = "claude-opus-4-8";
inline constexpr std::string_view kClaudeRelayFile = "claudedesktop.json";
// The member of the relay file that holds the gateway key.
inline constexpr std::string_view kGatewayKeyMember = "gatewayKey";

struct ClaudeDesktopDirs {
  std::filesystem::path config;     // Claude/claude_desktop_config.json
  std::filesystem::path config_3p;  // Claude-3p/claude_desktop_config.json
  std::filesystem::path library;    // Claude-3p/configLibrary
};

// The folders under a local application-data folder.
ClaudeDesktopDirs claude_desktop_dirs_in(const std::filesystem::path& local_app_data);
// This machine's folders: nothing without a home folder or off Windows.
std::optional<ClaudeDesktopDirs> claude_desktop_dirs();

// <home>/.vantreel/claudedesktop.json.
std::filesystem::path claude_desktop_relay_path();

Result<void> set_claude_deployment_mode(const std::filesystem::path& config, std::string_view mode);

records::ToolConfigResult apply_claude_desktop(const records::ModelInfo& model);
records::ToolConfigResult restore_claude_desktop();
// The same over given folders (nothing: the machine has none).
records::ToolConfigResult apply_claude_desktop_in(const std::optional<ClaudeDesktopDirs>& dirs,
                                                  const records::ModelInfo& model);
records::ToolConfigResult restore_claude_desktop_in(const std::optional<ClaudeDesktopDirs>& dirs);

std::optional<records::ModelInfo> read_claude_desktop_model();

// A well-formed gateway key: 64 lower-case hexadecimal characters.
bool is_gateway_key(std::string_view key);

}  // namespace vantreel::services::tool_config
