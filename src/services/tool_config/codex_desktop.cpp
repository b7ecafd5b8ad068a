#include "services/tool_config/codex_desktop.hpp"

#include <fmt/format.h>

#include <system_error>

#include <nlohmann/json.hpp>

#include "records/load_result.hpp"
#include "services/tool_config/json_file.hpp"
#include "services/tool_config/relay_paths.hpp"
#include "utils/fs.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/path_lookup.hpp"
#include "utils/platform/windows_apps.hpp"

namespace vantreel::services::tool_config {

namespace {

using nlohmann::json;

bool entry_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// The atoms, in the order they are settled.
bool settle_atoms(json& atoms, std::uint64_t now_ms) {
  bool changed = false;
  auto set_exactly = [&](const char* key, const json& value) {
    auto it = atoms.find(key);
    if (it != atoms.end() && *it == value) return;
    atoms[key] = value;
    changed = true;
  };
  set_exactly("electron:onboarding-override", "auto");
  set_exactly("electron:onboarding-welcome-pending", false);
  set_exactly("electron:onboarding-projectless-completed", true);
  set_exactly("skip-full-access-confirm", true);
  if (auto it = atoms.find("last_completed_onboarding"); it == atoms.end() || it->is_null()) {
    atoms["last_completed_onboarding"] = now_ms;
    changed = true;
  }
  auto modes = atoms.find("agent-mode-by-host-id");
  if (modes == atoms.end() || !modes->is_object()) {
    atoms["agent-mode-by-host-id"] = json::object();
    changed = true;
  }
  json& by_host = atoms["agent-mode-by-host-id"];
  if (!by_host.contains("local")) {
    by_host["local"] = "full-access";
    changed = true;
  }
  return changed;
}

}  // namespace

std::optional<std::filesystem::path> find_codex_desktop_exe_in(const std::optional<std::filesystem::path>& local_app_data,
                                                               const std::optional<std::filesystem::path>& where_found) {
  std::vector<std::filesystem::path> candidates;
  if (local_app_data) {
    candidates.push_back(*local_app_data / "Programs" / "Codex" / "Codex.exe");
    candidates.push_back(*local_app_data / "Microsoft" / "WindowsApps" / "Codex.exe");
  }
  if (where_found) candidates.push_back(*where_found);
  for (const auto& c : candidates)
    if (entry_exists(c)) return c;
  return std::nullopt;
}

std::optional<std::filesystem::path> find_codex_desktop_exe() {
  auto local = platform::local_app_data();
  return find_codex_desktop_exe_in(local, platform::run_where("Codex.exe"));
}

std::optional<std::string> find_codex_store_app_in(const std::optional<std::filesystem::path>& local_app_data) {
  if (!local_app_data) return std::nullopt;
  std::error_code ec;
  std::filesystem::directory_iterator it(*local_app_data / "Packages", ec);
  if (ec) return std::nullopt;
  std::optional<std::string> beta;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = platform::utf8_lossy(platform::path_text(it->path().filename()));
    const std::string prefix = name.substr(0, name.find('_'));
    if (prefix == "OpenAI.Codex") return fmt::format("shell:AppsFolder\\{}!App", name);
    if (prefix == "OpenAI.CodexBeta" && !beta) beta = name;
  }
  if (!beta) return std::nullopt;
  return fmt::format("shell:AppsFolder\\{}!App", *beta);
}

std::optional<std::string> find_codex_store_app() { return find_codex_store_app_in(platform::local_app_data()); }

std::optional<std::string> read_codexdesktop_launch_uri(const std::filesystem::path& tools_dir) {
  auto definition = read_json_file(tools_dir / "codexdesktop" / "paths.json");
  if (!definition || !definition->is_object()) return std::nullopt;
  auto it = definition->find("launchUri");
  if (it == definition->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<CodexDesktopLaunch> locate_codex_desktop(const std::filesystem::path& tools_dir) {
  if (auto exe = find_codex_desktop_exe()) return CodexDesktopLaunch{CodexDesktopLaunch::Kind::Executable, platform::path_text(*exe)};
  if (auto app = find_codex_store_app()) return CodexDesktopLaunch{CodexDesktopLaunch::Kind::ShellOpen, *app};
  if (auto uri = read_codexdesktop_launch_uri(tools_dir)) return CodexDesktopLaunch{CodexDesktopLaunch::Kind::ShellOpen, *uri};
  return make_error(std::string(kCodexDesktopNotFound));
}

std::uint64_t unix_millis_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Result<void> bypass_onboarding(const std::filesystem::path& codex_dir, std::uint64_t now_ms) {
  const std::filesystem::path state_file = codex_dir / kCodexStateFile;
  auto loaded = load_json_file(state_file);
  if (loaded.failed())
    return make_error(fmt::format("{} could not be read as JSON ({}); left as it is", platform::path_text(state_file), loaded.error));
  json root = loaded.loaded() ? std::move(loaded.value) : json::object();
  if (root.is_null()) root = json::object();
  if (!root.is_object())
    return make_error(fmt::format("{} does not hold a JSON object; left as it is", platform::path_text(state_file)));

  bool changed = false;
  auto atoms = root.find("electron-persisted-atom-state");
  if (atoms == root.end() || !atoms->is_object()) {
    root["electron-persisted-atom-state"] = json::object();
    changed = true;
  }
  changed |= settle_atoms(root["electron-persisted-atom-state"], now_ms);
  if (!changed) return {};

  std::error_code ec;
  std::filesystem::create_directories(codex_dir, ec);
  if (ec) return make_error(ec.message());
  if (loaded.loaded()) {
    // The previous bytes go to the backup before the file is replaced.
    auto bytes = read_file(state_file);
    if (!bytes) return make_error(bytes.error());
    if (auto kept = write_file_atomic(platform::with_suffix(state_file, ".bak"), *bytes); !kept) return make_error(kept.error());
  }
  return write_json_file(state_file, root);
}

}  // namespace vantreel::services::tool_config
