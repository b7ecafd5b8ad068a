#pragma once
// The short-lived child processes of tool detection: "<command> --version" and
// "python -m <module> --version". Each runs under a time limit; a probe that outlives it is ended
// with its whole process tree and reported, so one hanging tool never holds up a scan.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::platform {

inline constexpr std::chrono::milliseconds kProbeTimeout{3000};

// The version token of a tool's output: stdout, a line feed, stderr; terminal escape sequences
// removed; per line, the first token that starts with a digit and holds a ".", else the first
// "v<digit>…" token holding a "." without its "v".
std::optional<std::string> parse_version_output(std::string_view out, std::string_view err);

// Runs `command --version` (found on PATH) and parses what it prints, whatever its exit status.
// Nothing when it cannot start (warned) or outlives `timeout` (warned; its tree is killed).
std::optional<std::string> probe_command_version(std::string_view command,
                                                 std::chrono::milliseconds timeout = kProbeTimeout);

// Whether "python -m <module> --version" answers: exit code 0 or anything on standard output.
// "python3" is tried when there is no "python".
bool probe_python_module(std::string_view module, std::chrono::milliseconds timeout = kProbeTimeout);

}  // namespace vantreel::platform
