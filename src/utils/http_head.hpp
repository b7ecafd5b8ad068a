#pragma once
// The rules both loopback proxies apply to a request head before anything else reads it: a head
// that two HTTP readers could frame differently is refused (400, and the connection closed), so
// that neither proxy and the server behind it can disagree about where a request ends or which
// host it names (RFC 9112 sections 3.2, 5.2 and 6.1). Pure; takes the head's bytes as they came.
#include <optional>
#include <string_view>

namespace vantreel::http_head {

// Header names compare without regard to ASCII case.
inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Why a head does not frame one request unambiguously: both a Content-Length and a
// Transfer-Encoding header, more than one Host header, or a line folded onto the header before it
// (one that begins with a space or a tab). Names are matched in any case, blanks before the colon
// ignored. Lines end at "\n", one "\r" before it dropped; the first line is the request line.
// Nothing when the head is plain.
inline std::optional<std::string_view> ambiguous_framing(std::string_view head) {
  bool first = true, length = false, coding = false;
  int hosts = 0;
  while (!head.empty()) {
    std::size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      continue;
    }
    if (line.empty()) break;  // the blank line that ends the head
    if (line.front() == ' ' || line.front() == '\t') return "a folded header line";
    std::string_view name = line.substr(0, line.find(':'));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    length = length || iequals(name, "content-length");
    coding = coding || iequals(name, "transfer-encoding");
    if (iequals(name, "host")) ++hosts;
  }
  if (length && coding) return "both Content-Length and Transfer-Encoding";
  if (hosts > 1) return "more than one Host header";
  return std::nullopt;
}

}  // namespace vantreel::http_head
