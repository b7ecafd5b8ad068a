#include "services/agent/shell_commands.hpp"

#include <fmt/format.h>

namespace vantreel::services::agent {

std::string quote_shell_arg(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string quote_shell_path(std::string_view path) {
  if (path == "~") return "\"$HOME\"";
  if (path.substr(0, 2) == "~/") return "\"$HOME\"/" + quote_shell_arg(path.substr(2));
  return quote_shell_arg(path);
}

std::string find_start_operand(std::string_view folder) {
  constexpr std::string_view kExpressionStarts = "-(),!";
  if (!folder.empty() && kExpressionStarts.find(folder.front()) != std::string_view::npos)
    return quote_shell_arg(fmt::format("./{}", folder));
  return quote_shell_path(folder);
}

std::string build_grep_command(std::string_view pattern, std::string_view folder, bool case_insensitive,
                               std::span<const std::string> skip_dirs) {
  std::string options = case_insensitive ? "-i " : "";
  for (const std::string& name : skip_dirs) options += quote_shell_arg(fmt::format("--exclude-dir={}", name)) + " ";
  return fmt::format("grep -rEn {}-- {} {} 2>/dev/null | head -n 200", options, quote_shell_arg(pattern),
                     quote_shell_path(folder));
}

std::string build_find_command(std::string_view pattern, std::string_view folder,
                               std::span<const std::string> skip_dirs) {
  std::string pruned;
  for (const std::string& name : skip_dirs) pruned += fmt::format("-name {} -prune -o ", quote_shell_arg(name));
  return fmt::format("find {} {}-type f -name {} -print 2>/dev/null | head -n 200", find_start_operand(folder), pruned,
                     quote_shell_arg(pattern));
}

std::string build_remote_read_command(std::string_view path) {
  const std::string p = quote_shell_path(path);
  return fmt::format("if [ -e {0} ] && [ ! -f {0} ]; then echo 'Not a regular file' >&2; exit 1; fi; head -c {1} -- {0}",
                     p, kRemoteReadBytes);
}

std::string refuse_non_regular_target(std::string_view quoted_target) {
  return fmt::format(
      "if [ -d {0} ]; then echo 'Is a directory' >&2; exit 1; fi && "
      "if [ -e {0} ] && [ ! -f {0} ]; then echo 'Not a regular file' >&2; exit 1; fi",
      quoted_target);
}

std::string build_remote_target_probe(std::string_view path) {
  // "x" after readlink's output keeps a target's own last line feeds from the command substitution;
  // then the "x" and readlink's line feed go.
  return fmt::format(
      "t={}; if [ -L \"$t\" ]; then t=$(readlink -f -- \"$t\" && echo x) || exit {}; t=${{t%x}}; t=${{t%?}}; "
      "printf 'VANTREEL_LINK_TARGET=%s' \"$t\"; fi; {}",
      quote_shell_path(path), kUnresolvedLinkStatus, refuse_non_regular_target("\"$t\""));
}

std::optional<std::string> probed_link_target(std::string_view printed) {
  // What the user's start-up files print comes first.
  constexpr std::string_view kLink = "VANTREEL_LINK_TARGET=";
  std::size_t at = printed.find(kLink);
  if (at == std::string_view::npos) return std::nullopt;
  return std::string(printed.substr(at + kLink.size()));
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  if (std::size_t left = bytes.size() - i; left == 1) {
    unsigned v = at(i) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (left == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

RemoteWritePlan build_remote_write_plan(std::string_view path, std::string_view content, std::string_view temp_tag) {
  const std::string target = quote_shell_path(path);
  const std::string temp = quote_shell_path(fmt::format("{}.vantreel-{}", path, temp_tag));
  RemoteWritePlan plan;
  std::size_t offset = 0;
  do {
    std::string_view piece = content.substr(offset, kRemoteWritePieceBytes);
    std::string decode = fmt::format("printf '%s' '{}' | base64 -d", base64_encode(piece));
    if (offset == 0) {
      plan.pieces.push_back(fmt::format(
          "mkdir -p -- \"$(dirname -- {0})\" && {3} && "
          "{{ cp -p -- {0} {1} 2>/dev/null || :; }} && {2} > {1}",
          target, temp, decode, refuse_non_regular_target(target)));
    } else {
      plan.pieces.push_back(fmt::format("{} >> {}", decode, temp));
    }
    offset += piece.size();
  } while (offset < content.size());
  plan.finish = fmt::format("mv -f -- {} {}", temp, target);
  plan.cleanup = fmt::format("rm -f -- {}", temp);
  return plan;
}

}  // namespace vantreel::services::agent
