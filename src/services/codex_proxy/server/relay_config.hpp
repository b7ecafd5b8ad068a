#pragma once
// The Codex relay file (`codex.json` in the relay folder), read anew for every request, and the
// upstream URLs built from its base URL.
#include "services/codex_proxy/server/proxy_reply.hpp"
#include "services/codex_proxy/server/upstream.hpp"
#include "services/codex_proxy/session_store.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantreel::services::codex_proxy::server {

// The file's `apiKey` is the provider key, as an enc:v1 envelope (opened here) or, as an older
// build and relay mode write it, in clear. `proxyToken` is the loopback token Codex was given in
// its auth.json in proxy mode; a file without one (an older build's) admits the provider key.
struct CodexRelayConfig {
  std::string base_url;
  std::string api_key;      // in clear
  std::string proxy_token;  // empty: none in the file
  std::optional<std::string> actual_model;
  bool responses_passthrough = false;
};

// The configuration, or the finished error reply (503 JSON, or an event stream ending in
// "response.failed" when `stream`) that the caller returns unchanged.
std::variant<CodexRelayConfig, ProxyReply> read_codex_relay_config(const SessionStore* store, bool stream);

// Trailing slashes cut; "/v1" added unless the last segment is "v" followed only by digits.
std::string normalize_base_url(std::string_view base);
// normalize_base_url(base) + "/chat/completions".
std::string upstream_chat_url(std::string_view base);

// The first 16,384 bytes of a failed answer's body, as UTF-8 with invalid sequences replaced;
// the rest is never read, and a read error keeps what came before it.
Awaitable<std::string> read_capped_body_text(UpstreamTransfer& transfer);

// The User-Agent to forward: only tabs and bytes 0x20..0x7E, never empty.
std::optional<std::string> usable_user_agent(const InboundRequest& request);

// "Bearer {key}" in the request's Authorization header, compared in constant time.
bool bearer_matches(const InboundRequest& request, std::string_view key);
// The 401 JSON reply for a Codex-route request whose bearer is not the relay's loopback token (or,
// in a file without one, its key); nothing when it is. Only the user's own clients, which were
// given that token, may spend the key.
std::optional<ProxyReply> refuse_foreign_bearer(const InboundRequest& request, const CodexRelayConfig& config);
// Constant-time comparison of two texts (the time depends only on their lengths).
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace vantreel::services::codex_proxy::server
