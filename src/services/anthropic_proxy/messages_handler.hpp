#pragma once
// The Anthropic Messages relay ("/v1/messages") for Claude Desktop: the request goes, unconverted,
// to the Anthropic-compatible endpoint of the applied model (from `claudedesktop.json`), with the
// provider's key in place of whatever the client sent, the real model id and "xhigh" effort
// lowered to "high"; the answer comes back as it is, chunk by chunk.
//
// When the relay file carries a `gatewayKey`, only a request presenting it (as a bearer token or
// as x-api-key, compared in constant time) is relayed; without one the relay relies on the
// server's Host and Origin checks, since Claude Desktop's profile then holds a fixed key.
#include "services/codex_proxy/server/proxy_reply.hpp"
#include "services/codex_proxy/server/proxy_state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantreel::services::anthropic_proxy {

struct ClaudeDesktopRelay {
  std::string base_url;
  std::string api_key;
  std::optional<std::string> actual_model;
  std::optional<std::string> gateway_key;  // the key Claude Desktop must present, when set
};

std::optional<ClaudeDesktopRelay> read_claude_desktop_relay();

// The URL posted to: trailing "/" cut; unchanged when it holds "/messages"; "/messages" after a
// final "/v1"; else "/v1/messages" appended.
std::string messages_url(std::string_view base_url);

Awaitable<codex_proxy::server::ProxyReply> handle_messages(codex_proxy::server::ProxyState state, codex_proxy::server::InboundRequest request);

}  // namespace vantreel::services::anthropic_proxy
