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

// The complete head (ending in its blank line) with every header named `name` (lower case, with
// its colon: "connection:"), folded continuation lines included, taken out and `line` (a whole
// header line with its CRLF) put before the blank line.
std::string with_header_replaced(std::string_view head, std::string_view name, std::string_view line);
// with_header_replaced for one "Connection: close".
std::string with_connection_close(std::string_view head);

// Follows the requests a client sends on one kept-alive connection, so that each of them passes
// the same access check as the first. A head is held back until it is complete and has been
// checked, then goes on with "Connection: close" in place of its own Connection header (so the
// server ends the connection after its answer and the client's next request comes on a new
// connection, routed afresh); a head that upgrades the connection goes on unchanged, and so does
// every other byte. Bodies go on as they come, framed by chunked coding or by the declared
// length. A later head framed ambiguously (http_head::ambiguous_framing) ends the connection as
// Malformed. After a request that upgrades the connection the rest is passed unread.
class RequestScreen {
 public:
  enum class State { Open, Refused, TooLarge, Malformed };

  explicit RequestScreen(std::size_t head_limit) : head_limit_(head_limit) {}

  // Appends to `out` the bytes that may go on. Refused: a head failed the check (the bytes before
  // it are in `out`); TooLarge: a head or chunk line outgrew the limit; Malformed: a chunk size
  // that is not one. All three are final.
  State feed(std::string_view in, std::string& out);
  // The first request, whose head (possibly unfinished, when the client ended early) the caller
  // has checked: the head goes on as it is, then `rest` as in feed().
  State pass_checked(std::string_view head, std::string_view rest, std::string& out);
  // At the client's end: an unfinished head goes on as it is (without its end it is no request).
  void flush(std::string& out);
  // The Origin and Host of the head that was refused.
  const std::string& refused_origin() const { return refused_origin_; }
  const std::string& refused_host() const { return refused_host_; }

 private:
  enum class Phase { Head, Body, ChunkLine, ChunkData, Trailer, Raw };
  void start_body(std::string_view head);
  void pass_head(std::string_view head, std::string& out);

  std::size_t head_limit_;
  State state_ = State::Open;
  Phase phase_ = Phase::Head;
  std::string pending_;  // an unfinished head, chunk-size line or trailer line
  HeadEndScanner scanner_;
  std::uint64_t left_ = 0;  // body or chunk bytes (with the chunk's CR LF) still to pass
  bool upgrade_ = false;
  std::string refused_origin_, refused_host_;
};

}  // namespace vantreel::services::local_llm
