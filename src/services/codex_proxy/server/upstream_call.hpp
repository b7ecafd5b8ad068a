#pragma once
// One upstream POST as the routes make it: the request built in the fixed header order, sent
// through the shared client, awaited until its response head (or a transport failure).
#include "services/codex_proxy/json.hpp"
#include "services/codex_proxy/server/proxy_state.hpp"
#include "services/codex_proxy/server/upstream.hpp"
#include "utils/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::services::codex_proxy::server {

struct UpstreamHead {
  std::unique_ptr<UpstreamTransfer> transfer;
  UpstreamEvent head;  // Head, or Error with the client's text
  bool ok() const { return head.kind == UpstreamEvent::Kind::Head; }
  bool success() const { return ok() && head.status >= 200 && head.status <= 299; }
};

// Content-Type JSON, "Authorization: Bearer {key}", Accept, and User-Agent when given.
UpstreamRequest json_post(std::string url, const std::string& api_key, bool stream,
                          const std::optional<std::string>& user_agent, const Json& body);

Awaitable<UpstreamHead> send_upstream(const ProxyState& state, UpstreamRequest request);

// The answer to a Chat Completions request. A provider that refuses a parameter the request can
// do without, or wants reasoning back on its tool-call turns (a 400 or 422 naming it), is asked
// again with the request mended, once per remedy and each remedy in turn (a provider that refuses
// "stream_options" and also wants reasoning costs three requests); a refusal no remedy answers is
// the answer. What was mended is remembered in the session store for that chat URL and model, so
// later requests go out mended and cost one request. Both the Responses route and the compaction
// send their chat requests through here. (Arguments by value: the coroutine outlives the caller's
// temporaries.)
struct ChatAnswer {
  UpstreamHead upstream;
  std::optional<std::string> error_text;  // the capped error body, read for a non-2xx status
};
Awaitable<ChatAnswer> send_chat_request(const ProxyState& state, std::string url, std::string api_key, bool stream,
                                        std::optional<std::string> user_agent, Json chat);

// The wait a 429 or 503 answer's head asks for (Retry-After, x-ratelimit-reset-*), in seconds.
std::optional<std::uint64_t> requested_wait(const UpstreamHead& answer);

// The text parsed as JSON, or the parser's error text.
Result<Json> parse_json_text(std::string_view text);

// At most the first 500 characters of a text, for log lines.
std::string log_excerpt(const std::string& text);

}  // namespace vantreel::services::codex_proxy::server
