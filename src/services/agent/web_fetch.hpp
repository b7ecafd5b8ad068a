#pragma once
// The web_fetch tool: one GET through libcurl with browser-like headers, http and https only (also
// for every redirect), at most 10 redirects, 30 s for the whole exchange and at most 10 MiB of
// decoded body. A 2xx page is decoded by its charset, stripped to text, its white space collapsed,
// and cut to 8000 bytes. Every failure is an outcome with success false; nothing is logged.
//
// A page must not steer the agent at this machine's own servers: the address of every connection,
// the first and those after each redirect, is checked once the name is resolved and before the
// connection is made, and a loopback, unspecified or link-local address
// (IPv4 or IPv6, mapped IPv4 included) ends the fetch with kRefusedLocalAddress.
#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "services/agent/tool_outcome.hpp"
#include "utils/runtime.hpp"

namespace vantreel::services::agent {

struct WebFetchOptions {
  std::chrono::milliseconds timeout{30000};
  long max_redirects = 10;
  std::size_t max_body_bytes = 10 * 1024 * 1024;
  // Addresses exempt from the refusal, exactly as written ("127.0.0.1"): tests fetch from loopback
  // servers. None in production.
  std::vector<std::string> allowed_local_addresses;
};

inline constexpr std::string_view kRefusedLocalAddress = "Refused: the address is on this machine or link-local";

// Whether `address` (an IP address as text) is loopback, unspecified or link-local; an address
// that does not parse counts as local.
bool is_local_or_link_local(std::string_view address);

inline constexpr std::size_t kWebTextCap = 8000;

// `url` as the tool call gave it (the executor has refused a missing one).
Awaitable<ToolOutcome> fetch_web_page(Runtime& runtime, std::string url, std::stop_token stop = {},
                                      WebFetchOptions options = {});

// --- the pure steps, usable on their own ---

// The reason phrase of an HTTP status code, "Error" for a code without one.
std::string_view http_reason_phrase(long status);

// The body as UTF-8: decoded by the charset that `content_type` names (UTF-8 when none, or when
// the charset is unknown); bytes that do not decode become U+FFFD. Latin-1 labels read as
// windows-1252, as browsers read them.
std::string decode_body(std::string_view body, std::string_view content_type);

// html_to_text, white space collapsed, and cut to 8000 bytes behind which
// "...\n[Truncated: {bytes} chars total]" follows.
std::string page_text(std::string_view decoded_body);

}  // namespace vantreel::services::agent
