#include "utils/platform/machine.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "utils/platform/path_lookup.hpp"
#include "utils/platform/process.hpp"

namespace vantreel::platform {

namespace {

// The desktop's handler; explorer with the target as its one argument opens it with the program
// associated with it.
#ifdef _WIN32
constexpr std::string_view kOpener = "explorer";
#else
constexpr std::string_view kOpener = "xdg-open";
#endif

std::string trim(std::string s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

std::optional<std::string> machine_id_from(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& p : candidates) {
    std::ifstream in(p, std::ios::binary);
    if (!in) continue;
    std::ostringstream ss;
    ss << in.rdbuf();
    auto id = trim(ss.str());
    if (!id.empty()) return id;
  }
  return std::nullopt;
}

Result<pid_t> shell_open(std::string_view path_or_url) {
  auto opener = find_in_path(kOpener);
  if (!opener) return make_error(fmt::format("{} is not available on this system", kOpener));
  SpawnOptions o;
  o.program = *opener;
  o.args = {std::string(path_or_url)};
  return spawn_detached(std::move(o));
}

}  // namespace vantreel::platform
