#include "services/tools/expansion.hpp"

#include <filesystem>
#include <system_error>

#include "utils/platform/data_dir.hpp"
#include "utils/platform/environment.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::tools {

namespace fs = std::filesystem;

bool path_exists(const fs::path& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

std::optional<std::string> env_value(std::string_view name) { return platform::env_value_any_case(name); }

std::string expand_path(std::string_view text) {
  std::string out(text);
  if (out.size() >= 2 && out[0] == '~' && (out[1] == '/' || out[1] == '\\')) {
    if (auto home = platform::home_dir()) out = platform::path_text(*home) + out.substr(1);
  }
  return expand_env_refs(std::move(out), [](std::string_view name) { return env_value(name).value_or(""); });
}

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  auto b = text.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  return text.substr(b, text.find_last_not_of(kBlank) - b + 1);
}

bool config_file_exists(const records::PathsConfig& config) {
  if (!config.config_file.empty() && path_exists(platform::path_from_text(expand_path(config.config_file)))) return true;
  if (config.config_file_alt) return path_exists(platform::path_from_text(expand_path(*config.config_file_alt)));
  return false;
}

std::uint32_t count_skill_dirs(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(platform::path_from_text(folder), ec);
  if (ec) return 0;
  std::uint32_t count = 0;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    auto status = it->symlink_status(type_ec);
    if (type_ec || !fs::is_directory(status)) continue;
    std::string name = utf8::to_valid(platform::path_text(it->path().filename()));
    if (!name.empty() && name.front() == '.') continue;
    ++count;
  }
  return count;
}

namespace {

// The last component by the Windows rules, or nothing.
std::optional<std::string> windows_file_name(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  while (!parts.empty() && parts.back() == "." && parts.size() > 1) parts.pop_back();
  if (parts.empty()) return std::nullopt;
  std::string_view last = parts.back();
  if (last == ".." || last == ".") return std::nullopt;
  // A lone drive ("C:") is a prefix, not a file name.
  if (parts.size() == 1 && last.size() == 2 && last[1] == ':') return std::nullopt;
  return std::string(last);
}

}  // namespace

std::vector<std::string> distinct_file_names(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    auto name = windows_file_name(p);
    if (!name || !utf8::is_valid(*name)) continue;
    bool seen = false;
    for (const auto& o : out) seen = seen || o == *name;
    if (!seen) out.push_back(std::move(*name));
  }
  return out;
}

}  // namespace vantreel::services::tools
