#include "utils/platform/tool_probe.hpp"

#include <cctype>
#include <vector>

#include "utils/log.hpp"
#include "utils/platform/path_lookup.hpp"
#include "utils/platform/process.hpp"

namespace vantreel::platform {

namespace {

constexpr std::string_view kTarget = "vantreel_core::utils::platform";
// A probe that hangs gets this long to leave after SIGTERM before SIGKILL.
constexpr std::chrono::milliseconds kProbeKillGrace{100};

std::string limit_text(std::chrono::milliseconds timeout) {
  if (timeout.count() % 1000 == 0) return std::to_string(timeout.count() / 1000) + "s";
  return std::to_string(timeout.count()) + "ms";
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string strip_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      out += text[i];
      continue;
    }
    if (++i >= text.size()) break;  // ESC and the character after it
    if (text[i] != '[') continue;
    while (++i < text.size() && !is_ascii_letter(text[i])) {
    }
  }
  return out;
}

std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// Runs the probe; nothing when it could not start or ran out of time (both warned).
std::optional<ProcessOutput> run_probe(SpawnOptions options, std::chrono::milliseconds timeout,
                                       std::string_view timeout_line, std::string_view failed_line,
                                       std::string_view subject) {
  RunLimits limits;
  limits.timeout = timeout;
  limits.kill_grace = kProbeKillGrace;
  auto out = run_process(options, limits);
  if (!out) {
    if (!failed_line.empty()) log::warn(kTarget, fmt::format(fmt::runtime(failed_line), subject, out.error()));
    return std::nullopt;
  }
  if (out->timed_out) {
    log::warn(kTarget, fmt::format(fmt::runtime(timeout_line), subject, limit_text(timeout)));
    return std::nullopt;
  }
  return std::move(*out);
}

}  // namespace

std::optional<std::string> parse_version_output(std::string_view out, std::string_view err) {
  std::string text = strip_escapes(std::string(out) + "\n" + std::string(err));
  std::string_view rest = text;
  while (true) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto toks = tokens(line);
    for (auto t : toks)
      if (is_ascii_digit(t.front()) && t.find('.') != std::string_view::npos) return std::string(t);
    for (auto t : toks)
      if (t.size() >= 2 && t[0] == 'v' && is_ascii_digit(t[1]) && t.find('.') != std::string_view::npos)
        return std::string(t.substr(1));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

std::optional<std::string> probe_command_version(std::string_view command, std::chrono::milliseconds timeout) {
  SpawnOptions o;
  o.program = std::string(command);
  o.args = {"--version"};
  auto out = run_probe(std::move(o), timeout, "[platform] Version check timed out for '{}' (>{})",
                       "[platform] Version check failed for '{}': {}", command);
  if (!out) return std::nullopt;
  return parse_version_output(out->stdout_data, out->stderr_data);
}

bool probe_python_module(std::string_view module, std::chrono::milliseconds timeout) {
  SpawnOptions o;
  o.program = find_in_path("python") ? "python" : "python3";
  o.args = {"-m", std::string(module), "--version"};
  auto out = run_probe(std::move(o), timeout, "[platform] Python module check timed out for '{}' (>{})", "", module);
  if (!out) return false;
  return out->status.success() || !out->stdout_data.empty();
}

}  // namespace vantreel::platform
