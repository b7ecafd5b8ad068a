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
//
// The user's proxy, from the environment as libcurl reads it (see proxy_for), is used as ever, and
// its own address is allowed whatever it is: the connection goes to the proxy, which reaches the
// page. So the page's host is judged instead: a loopback or link-local literal, or a name that this
// machine resolves to such an address, is refused before the request, for the first URL and for
// every redirect (redirects are followed here, one request each, so that each gets its own proxy
// choice and check). A name that does not resolve here is left to the proxy.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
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

// An environment variable's value; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
// The process environment.
std::optional<std::string> process_env(const char* name);

// The proxy for a URL of `scheme` ("http" or "https") and `host` (as the URL writes it, an IPv6
// address in brackets), read from the environment as libcurl reads it: "http_proxy" (lower case
// only), for https "https_proxy" then "HTTPS_PROXY", else "all_proxy" then "ALL_PROXY"; an empty
// value means none, and so does a host that "no_proxy" (else "NO_PROXY") covers. Nothing: direct.
std::optional<std::string> proxy_for(std::string_view scheme, std::string_view host, const EnvLookup& env);

// Whether a no_proxy list covers `host`: "*" covers every host; the entries are separated by commas
// or blanks; a name covers itself and its subdomains (a leading or trailing "." of either is not
// counted, letter case neither); an IP address covers itself, with "/bits" its network.
bool no_proxy_covers(std::string_view no_proxy, std::string_view host);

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
