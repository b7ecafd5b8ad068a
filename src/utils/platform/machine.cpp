#include "utils/platform/machine.hpp"

#include <fstream>
#include <sstream>


namespace vantreel::platform {

namespace {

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

}  // namespace vantreel::platform
