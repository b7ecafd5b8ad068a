#pragma once
// The web_fetch tool: one GET through libcurl with browser-like headers, http and https only (also
// for every redirect), at most 10 redirects, 30 s for the whole exchange and at most 10 MiB of
// decoded body. A 2xx page is decoded by its charset, stripped to text, its white space collapsed,
// and cut to 8000 bytes. Every failure is an outcome with success false; nothing is logged.
#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "services/agent/tool_outcome.hpp"
#include "utils/runtime.hpp"

namespace vantreel::services::agent {

struct WebFetchOptions {
  std::chrono::milliseconds timeout{30000};
  long max_redirects = 10;
  std::size_t max_body_bytes = 10 * 1024 * 1024;
};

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
