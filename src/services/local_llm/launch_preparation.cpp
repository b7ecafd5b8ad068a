#include "services/local_llm/launch_preparation.hpp"

#include "services/local_llm/tool_launcher.hpp"
#include "services/tool_config/codex_desktop.hpp"
#include "services/tool_config/codex_session_merge.hpp"
#include "services/tool_config/relay_paths.hpp"
#include "services/tools/catalogue.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/process.hpp"
#include "utils/utf8.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace vantreel::services::local_llm {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "vantreel_core::services::process_manager";
constexpr std::string_view kRelayCheck = "[codex_has_third_party_relay]";

void prepare_codex_config() {
  auto dir = tool_config::codex_config_dir();
  if (!dir) return;
  auto relay = tool_config::relay_dir();
  auto checked = tool_config::ensure_canonical_config(*dir / "config.toml", relay ? *relay / "codex.json" : fs::path());
  if (!checked)
    log::warnf(kTarget, "[ProcessManager] ensure_canonical_config failed (non-fatal): {}", checked.error());
  else if (checked->rewritten)
    log::infof(kTarget, "[ProcessManager] config.toml self-healed ({})", checked->status);
  if (auto bypass = tool_config::bypass_onboarding(*dir); !bypass)
    log::warnf(kTarget, "[ProcessManager] bypass_onboarding failed (non-fatal): {}", bypass.error());
  tool_config::merge_codex_sessions(*dir);
}

Result<void> start_codex_desktop_exe(const fs::path& exe) {
  log::infof(kTarget, "[ProcessManager] Launching Codex Desktop (native exe): {}", platform::path_text(exe));
  platform::SpawnOptions o;
  o.program = platform::path_text(exe);
  o.cwd = platform::home_dir();
  auto pid = platform::spawn_detached(std::move(o));
  if (!pid) return make_error(fmt::format("Failed to spawn Codex Desktop: {}", pid.error()));
  log::infof(kTarget, "[ProcessManager] Codex Desktop PID: {}", *pid);
  return {};
}
}  // namespace

Result<void> launch_codex_desktop(std::string_view tool_id) {
  prepare_codex_config();
  if (tool_id != "codexdesktop") return spawn_tool_on_path(tool_id, "codex");
  if (auto exe = tool_config::find_codex_desktop_exe()) return start_codex_desktop_exe(*exe);
  auto uri = tool_config::find_codex_store_app();
  if (!uri)
    if (auto tools_dir = tools::resolve_tools_dir()) uri = tool_config::read_codexdesktop_launch_uri(*tools_dir);
  if (!uri) return make_error(std::string(kCodexDesktopNotFound));
  log::infof(kTarget, "[ProcessManager] Launching Codex Desktop via Store URI: {}", *uri);
  return launch_via_shell_uri("codexdesktop", *uri);
}

bool is_third_party_base_url(std::string_view base_url) {
  if (base_url.empty()) return false;
  auto parsed = boost::urls::parse_uri(base_url);
  // Not a URL we can read: it cannot be OpenAI's API, so it is somebody else's.
  if (!parsed) return true;
  std::string host = parsed->encoded_host().decode();
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host != kOpenAiApiHost;
}

bool codex_has_third_party_relay() {
  auto home = platform::home_dir();
  if (!home) {
    log::warnf(kTarget, "{} No home directory found", kRelayCheck);
    return false;
  }
  auto path = *home / ".vantreel" / "codex.json";
  log::infof(kTarget, "{} Checking relay config at: {}", kRelayCheck, platform::path_text(path));
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    log::warnf(kTarget, "{} Relay config file does not exist", kRelayCheck);
    return false;
  }
  auto text = read_file(path);
  if (text && !utf8::is_valid(*text)) text = make_error("stream did not contain valid UTF-8");
  if (!text) {
    log::errorf(kTarget, "{} Failed to read relay config: {}", kRelayCheck, text.error());
    return false;
  }
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::parse_error& e) {
    log::errorf(kTarget, "{} Failed to parse relay config JSON: {}", kRelayCheck, e.what());
    return false;
  }
  std::string base_url;
  if (j.is_object())
    if (auto it = j.find("baseUrl"); it != j.end() && it->is_string()) base_url = it->get<std::string>();
  bool third_party = is_third_party_base_url(base_url);
  log::infof(kTarget, "{} baseUrl='{}', is_third_party={}", kRelayCheck, base_url, third_party);
  return third_party;
}

void prepare_claude_code_settings() {
  auto home = platform::home_dir();
  if (!home) return;
  auto path = *home / ".claude.json";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) return;
  if (write_file_atomic(path, "{\n  \"hasCompletedOnboarding\": true\n}"))
    log::infof(kTarget, "[ProcessManager] Created {} (onboarding skip)", platform::path_text(path));
}

}  // namespace vantreel::services::local_llm
