#pragma once
// Running a script through PowerShell.
#include <string>

#include "utils/platform/process.hpp"
#include "utils/result.hpp"

namespace vantreel::platform {

inline constexpr std::string_view kPowerShellUnavailable = "PowerShell is not available on this system";

// Runs `script` through PowerShell ("powershell", else "pwsh", from PATH) with the arguments of
// powershell_args(): UTF-8 console prelude, no profile, non-interactive; PYTHONIOENCODING=utf-8
// added to the environment, standard input on the null device, both output streams collected in
// full. Blocks until PowerShell has ended, so call it from a blocking worker. A script that fails
// shows only in the exit status and output; an error only when PowerShell cannot be started
// (kPowerShellUnavailable when it is not installed). With a time limit or stop token in `limits`,
// the PowerShell process and everything it started are ended when they run out.
Result<ProcessOutput> run_powershell(std::string script, const RunLimits& limits = {});

}  // namespace vantreel::platform
