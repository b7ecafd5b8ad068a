#include "utils/platform/path_lookup.hpp"

#include <cwctype>
#include <vector>

#include "utils/platform/win_text.hpp"

namespace vantreel::platform {

namespace {

constexpr std::wstring_view kDefaultPathExt = L".COM;.EXE;.BAT;.CMD";

std::wstring upper(std::wstring_view s) {
  std::wstring out(s);
  for (auto& c : out) c = static_cast<wchar_t>(std::towupper(c));
  return out;
}

// The entries of a ";" list; an entry may be enclosed in double quotes (so that it can hold a
// ";"), empty entries are dropped.
std::vector<std::wstring> split_list(std::wstring_view list) {
  std::vector<std::wstring> out;
  std::wstring cur;
  bool quoted = false;
  for (wchar_t c : list) {
    if (c == L'"') quoted = !quoted;
    else if (c == L';' && !quoted) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else cur += c;
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::vector<std::wstring> path_extensions() {
  auto env = environment_variable(L"PATHEXT");
  auto exts = split_list(env && !env->empty() ? std::wstring_view(*env) : kDefaultPathExt);
  std::vector<std::wstring> out;
  for (auto& e : exts)
    if (e.size() > 1 && e.front() == L'.') out.push_back(upper(e));
  if (out.empty()) out = split_list(kDefaultPathExt);
  return out;
}

bool is_file(const std::filesystem::path& p) {
  DWORD attrs = ::GetFileAttributesW(p.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// `base` as given when its extension is one of PATHEXT, else with each extension in turn.
std::optional<std::filesystem::path> with_extension(const std::filesystem::path& base,
                                                    const std::vector<std::wstring>& exts) {
  auto ext = upper(base.extension().wstring());
  bool listed = false;
  for (const auto& e : exts) listed = listed || e == ext;
  if (listed) {
    if (is_file(base)) return base;
    return std::nullopt;
  }
  for (const auto& e : exts) {
    auto candidate = base;
    candidate += e;
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::filesystem::path absolute_or_same(const std::filesystem::path& p) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  return ec ? p : abs;
}

}  // namespace

std::optional<std::filesystem::path> find_executable_in(std::string_view name,
                                                        const std::optional<std::string>& path_value) {
  if (name.empty()) return std::nullopt;
  auto exts = path_extensions();
  std::filesystem::path wname(utf8_to_wide(name));
  if (name.find_first_of("/\\:") != std::string_view::npos) {
    auto found = with_extension(absolute_or_same(wname), exts);
    if (!found) return std::nullopt;
    return found;
  }
  if (!path_value) return std::nullopt;
  // The current folder is never searched: a planted file under a tool's name would be started.
  for (const auto& dir : split_list(utf8_to_wide(*path_value))) {
    if (auto found = with_extension(std::filesystem::path(dir) / wname, exts)) return absolute_or_same(*found);
  }
  return std::nullopt;
}

std::optional<std::string> find_in_path(std::string_view name) {
  auto path = environment_variable(L"PATH");
  auto found = find_executable_in(name, path ? std::optional<std::string>(wide_to_utf8(*path)) : std::nullopt);
  if (!found) return std::nullopt;
  return wide_to_utf8(found->native());
}

}  // namespace vantreel::platform
