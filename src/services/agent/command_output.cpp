#include "services/agent/command_output.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "services/agent/command_guard.hpp"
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
  return shape_command_output(StreamTail{out, out.size()}, StreamTail{err, err.size()}, code);
}

std::string shape_command_output(StreamTail out, StreamTail err, std::int64_t code) {
  std::string_view separator = out.total > 0 && err.total > 0 ? kStderrSeparator : std::string_view{};
  const std::uint64_t total = out.total + separator.size() + err.total;
  if (total == 0) return fmt::format("Command completed (exit code: {})", code);
  if (total <= kCommandOutputCap) return fmt::format("{}{}{}", out.kept, separator, err.kept);
  // Only the last 8000 bytes of output, separator and error text are kept: copy just those.
  const std::uint64_t kept_total = out.kept.size() + separator.size() + err.kept.size();
  std::string tail;
  tail.reserve(kCommandOutputCap);
  std::size_t skip = kept_total > kCommandOutputCap ? static_cast<std::size_t>(kept_total - kCommandOutputCap) : 0;
  for (std::string_view part : {out.kept, separator, err.kept}) {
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

namespace {

// The valid text of a stream's kept end, and the stream's size counted with that text in place of
// the kept bytes.
struct KeptText {
  std::string text;
  std::uint64_t total = 0;
};
KeptText kept_text(std::string_view kept, std::uint64_t total) {
  std::string_view bytes = kept;
  if (total > kept.size()) bytes = utf8::suffix_from(bytes, 0);
  std::string text = utf8::to_valid(bytes);
  return {text, std::max<std::uint64_t>(total, kept.size()) - kept.size() + text.size()};
}

}  // namespace

std::string shape_kept_output(std::string_view out, std::uint64_t out_total, std::string_view err,
                              std::uint64_t err_total, std::int64_t code) {
  KeptText o = kept_text(out, out_total);
  KeptText e = kept_text(err, err_total);
  return shape_command_output(StreamTail{o.text, o.total}, StreamTail{e.text, e.total}, code);
}

namespace {

// A quoted word that holds "sudo" is read again as a command of its own, so `sh -c "… | sudo -S …"`
// is judged like the same line written out; the nesting is bounded.
constexpr int kMaxNestedCommands = 8;

bool gives_sudo_a_password(std::string_view command, int depth = 0) {
  if (lower_for_matching(command).find("sudo") == std::string::npos) return false;
  bool sudo = false;
  for (const std::string& word : shell_words(command, std::nullopt)) {
    if (word == "sudo" || word.ends_with("/sudo")) sudo = true;
    bool short_cluster = word.size() >= 2 && word[0] == '-' && word[1] != '-' && word.find('S') != std::string::npos;
    if (sudo && (short_cluster || word == "--stdin")) return true;
    if (depth < kMaxNestedCommands && word != command && gives_sudo_a_password(word, depth + 1)) return true;
  }
  return false;
}

}  // namespace

std::string command_log_preview(std::string_view command) {
  if (gives_sudo_a_password(command))
    return fmt::format("({}-byte command that gives sudo a password; not logged)", command.size());
  return std::string(utf8::prefix(command, kCommandLogPreviewBytes));
}

std::string command_log_size(std::string_view command) { return fmt::format("({}-byte command)", command.size()); }

}  // namespace vantreel::services::agent
