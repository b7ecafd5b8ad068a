#include "services/tools/install_lookups.hpp"

#include <system_error>

#include "services/tools/catalogue.hpp"
#include "services/tools/definitions.hpp"
#include "services/tools/expansion.hpp"
#include "utils/log.hpp"
#include "utils/platform/environment.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::tools {

namespace fs = std::filesystem;
using platform::lower_text;

namespace {

constexpr std::string_view kTarget = "vantreel_core::services::tool_manager";
// White space at both ends, then double quotes at both ends.
std::string unquoted(std::string_view s) {
  s = trim_blanks(s);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}


// The matching uninstall entries, root after root; `take` answers whether an entry gave a result.
template <class Take>
void walk_matching_entries(const records::InstallHints& hints, const platform::Registry& registry, Take take) {
  if (hints.windows_display_names.empty() && hints.windows_display_name_prefixes.empty()) return;
  std::vector<std::string> names, prefixes;
  for (const auto& n : hints.windows_display_names) names.push_back(lower_text(n));
  for (const auto& p : hints.windows_display_name_prefixes) prefixes.push_back(lower_text(p));
  std::optional<std::string> publisher;
  if (hints.windows_publisher) publisher = lower_text(*hints.windows_publisher);

  for (auto root : platform::kUninstallRoots) {
    auto entries = registry.uninstall_entries(root);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      std::string display = entry.display_name.value_or("");
      if (display.empty() || !install_hint_matches(lower_text(display), names, prefixes)) continue;
      if (publisher && lower_text(entry.publisher.value_or("")).find(*publisher) == std::string::npos) continue;
      if (take(entry)) return;
    }
  }
}

}  // namespace

bool install_hint_matches(std::string_view display_name, const std::vector<std::string>& names,
                          const std::vector<std::string>& prefixes) {
  for (const auto& n : names)
    if (display_name == n) return true;
  for (const auto& p : prefixes) {
    if (display_name == p) return true;
    if (display_name.size() > p.size() && display_name.starts_with(p) && display_name[p.size()] == ' ') return true;
  }
  return false;
}

std::optional<std::string> registry_install_hint(const records::PathsConfig& config,
                                                 const platform::Registry& registry) {
  if (!config.install_hints) return std::nullopt;
  std::optional<std::string> found;
  walk_matching_entries(*config.install_hints, registry, [&](const platform::UninstallEntry& e) {
    const std::string& display = *e.display_name;
    if (e.display_icon) {
      std::string_view icon = *e.display_icon;
      std::string path = unquoted(icon.substr(0, icon.find(',')));
      if (path_exists(platform::path_from_text(path))) {
        log::infof(kTarget, "[InstallHints] Registry hit (DisplayIcon): {} → {}", display, path);
        found = path;
        return true;
      }
    }
    if (e.install_location) {
      std::string path = unquoted(*e.install_location);
      if (path_exists(platform::path_from_text(path))) {
        log::infof(kTarget, "[InstallHints] Registry hit (InstallLocation): {} → {}", display, path);
        found = path;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<std::string> registry_version(const records::InstallHints& hints, const platform::Registry& registry) {
  std::optional<std::string> found;
  walk_matching_entries(hints, registry, [&](const platform::UninstallEntry& e) {
    std::string version(trim_blanks(e.display_version.value_or("")));
    if (version.empty()) return false;
    log::infof(kTarget, "[InstallHints] Registry version hit: {} → {}", *e.display_name, version);
    found = version;
    return true;
  });
  return found;
}

std::optional<fs::path> find_store_app(const fs::path& packages, std::string_view launch_uri) {
  constexpr std::string_view kPrefix = "shell:AppsFolder\\";
  std::string_view uri = launch_uri;
  if (uri.starts_with(kPrefix)) uri.remove_prefix(kPrefix.size());
  uri = uri.substr(0, uri.find('!'));
  auto cut = [](std::string_view s) { return s.substr(0, s.rfind('_')); };
  const std::string package(cut(uri));

  std::error_code ec;
  fs::directory_iterator it(packages, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = utf8::to_valid(platform::path_text(it->path().filename()));
    std::string_view base = cut(name);
    if (base == package || base == package + "Beta") return it->path();
  }
  return std::nullopt;
}

std::optional<std::string> resolve_tool_executable(std::string_view tool_id, const platform::Registry& registry) {
  auto def = find_tool_definition(tool_id);
  if (!def) return std::nullopt;
  const auto& list = platform_list(def->paths_config.paths);
  if (list)
    for (const auto& entry : *list)
      if (auto p = expand_path(entry); path_exists(platform::path_from_text(p))) return p;
  auto hit = registry_install_hint(def->paths_config, registry);
  if (!hit) return std::nullopt;
  std::error_code ec;
  if (fs::is_regular_file(platform::path_from_text(*hit), ec)) return hit;
  if (!fs::is_directory(platform::path_from_text(*hit), ec) || !list) return std::nullopt;
  for (const auto& name : distinct_file_names(*list)) {
    fs::path candidate = platform::path_from_text(*hit) / name;
    if (fs::is_regular_file(candidate, ec)) {
      std::string text = utf8::to_valid(platform::path_text(candidate));
      log::infof(kTarget, "[InstallHints] resolved {} exe via InstallLocation + image name: {}", tool_id, text);
      return text;
    }
  }
  return std::nullopt;
}

}  // namespace vantreel::services::tools
