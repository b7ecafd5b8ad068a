#include "services/agent/command_output.hpp"

#include <fmt/format.h>

#include "utils/utf8.hpp"

namespace vantreel::services::agent {

std::string lower_for_matching(std::string_view command) {
  std::string out;
  out.reserve(command.size());
  for (std::size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (command.compare(i, 3, "\xE2\x84\xAA") == 0) {  // U+212A KELVIN SIGN
      out.push_back('k');
      i += 2;
    } else if (command.compare(i, 2, "\xC4\xB0") == 0) {  // U+0130 LATIN CAPITAL LETTER I WITH DOT ABOVE
      out += "i\xCC\x87";
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string_view> dangerous_pattern_in(std::string_view command) {
  std::string lower = lower_for_matching(command);
  for (std::string_view p : kDangerousCommandPatterns)
    if (lower.find(p) != std::string::npos) return p;
  return std::nullopt;
}

std::string blocked_command_message(std::string_view pattern) {
  return fmt::format("Command blocked: contains '{}'. This operation could damage Vantreel or user data.", pattern);
}

std::uint64_t command_timeout_secs(std::string_view command) {
  std::string lower = lower_for_matching(command);
  for (std::string_view m : kLongRunningCommandMarkers)
    if (lower.find(m) != std::string::npos) return kLongCommandSecs;
  return kShortCommandSecs;
}

std::string shape_command_output(std::string_view out, std::string_view err, std::int64_t code) {
  std::string_view separator = !out.empty() && !err.empty() ? kStderrSeparator : std::string_view{};
  const std::size_t total = out.size() + separator.size() + err.size();
  if (total == 0) return fmt::format("Command completed (exit code: {})", code);
  if (total <= kCommandOutputCap) return fmt::format("{}{}{}", out, separator, err);
  // Only the last 8000 bytes of output, separator and error text are kept: copy just those.
  std::string tail;
  tail.reserve(kCommandOutputCap);
  std::size_t skip = total - kCommandOutputCap;
  for (std::string_view part : {out, separator, err}) {
    if (skip >= part.size()) {
      skip -= part.size();
      continue;
    }
    tail.append(part.substr(skip));
    skip = 0;
  }
  // The figure stays 7 whatever the cap: the head line is what the model has learnt to read.
  return fmt::format("... [output truncated, showing last {}KB]\n{}", 7, utf8::suffix_from(tail, 0));
}

std::string_view command_log_preview(std::string_view command) {
  return utf8::prefix(command, kCommandLogPreviewBytes);
}

}  // namespace vantreel::services::agent
