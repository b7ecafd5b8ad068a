#include "utils/platform/powershell.hpp"

#include <cstdlib>

#include "utils/platform/path_lookup.hpp"
#include "utils/platform/windows_command_line.hpp"

namespace vantreel::platform {

Result<ProcessOutput> run_powershell(std::string script, const RunLimits& limits) {
  const char* path = std::getenv("PATH");
  std::optional<std::string> path_value = path ? std::optional<std::string>(path) : std::nullopt;
  auto exe = find_executable_in("powershell", path_value);
  if (!exe) exe = find_executable_in("pwsh", path_value);
  if (!exe) return make_error(std::string(kPowerShellUnavailable));
  SpawnOptions o;
  o.program = exe->string();
  o.args = powershell_args(script);
  o.env.emplace_back("PYTHONIOENCODING", "utf-8");
  o.stdin_mode = Stdio::Null;
  return run_process(o, limits);
}

}  // namespace vantreel::platform
