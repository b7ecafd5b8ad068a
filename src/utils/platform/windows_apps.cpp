#include "utils/platform/windows_apps.hpp"

#include "utils/platform/path_lookup.hpp"
#include "utils/platform/process.hpp"
#include "utils/utf8.hpp"

namespace vantreel::platform {

std::optional<std::string> first_output_line(const std::string& program, const std::vector<std::string>& args,
                                             std::chrono::milliseconds limit) {
  SpawnOptions options;
  options.program = program;
  options.args = args;
  options.stderr_mode = Stdio::Null;
  auto child = Child::spawn(options);
  if (!child) return std::nullopt;
  RunLimits limits;
  limits.timeout = limit;
  limits.kill_grace = std::chrono::milliseconds(200);
  auto output = child->communicate({}, limits);
  if (!output || output->timed_out || !output->status.success()) return std::nullopt;
  const std::string text = utf8_lossy(output->stdout_data);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t lf = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    std::string_view trimmed = utf8::trim(line);
    if (!trimmed.empty()) return std::string(trimmed);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return std::nullopt;
}

}  // namespace vantreel::platform
