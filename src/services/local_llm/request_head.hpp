#pragma once
// Reading the head of a request that the unified proxy received, as raw bytes. The proxy does not
// parse HTTP beyond what it needs: where the head ends, the declared body length, the method and
// path of the first line, and the Host and Origin headers for the access check. Pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::services::local_llm {

// Finds the first "\r\n\r\n" in a buffer that only grows, resuming where the last search stopped,
// so a head that arrives byte by byte costs linear time.
class HeadEndScanner {
 public:
  // The index just past the first "\r\n\r\n" in `buffer`, once it holds one. `buffer` must start
  // with the bytes of the earlier calls.
  std::optional<std::size_t> scan(std::string_view buffer);

 private:
  std::size_t searched_ = 0;  // every "\r\n\r\n" starting before this index has been ruled out
};

// The head split into lines at "\n", each without its "\n" and one "\r" before it, invalid UTF-8
// replaced. Calls `on_line` until it answers false.
template <class F>
void for_each_head_line(std::string_view head, F&& on_line) {
  while (true) {
    std::size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!on_line(line) || nl == std::string_view::npos) return;
    head.remove_prefix(nl + 1);
  }
}

// The body length a head declares: the first line whose name is "content-length" in any case,
// written directly before its colon; its value up to a second colon, trimmed, as an unsigned
// decimal number (an optional "+", digits only, at most 2^64 - 1). 0 when there is no such line or
// its value is not such a number; later lines of that name are not looked at.
std::uint64_t declared_content_length(std::string_view head);

struct RequestLine {
  std::string method;
  std::string path;
};

// The method and path of the request's first line (split at runs of white space); none when the
// line has fewer than two words.
std::optional<RequestLine> parse_request_line(std::string_view request);

// The value of the first header of that name (case-insensitive), trimmed; none when absent.
std::optional<std::string> head_header(std::string_view head, std::string_view name);

// Browser origins the proxy serves: the program's own page and pages served from loopback.
bool origin_allowed(std::string_view origin);
// Host headers the proxy serves: a loopback address or "localhost", with or without a port.
bool host_allowed(std::string_view host);

}  // namespace vantreel::services::local_llm
