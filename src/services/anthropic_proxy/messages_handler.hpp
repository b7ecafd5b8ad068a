#pragma once
// The Anthropic Messages relay ("/v1/messages") for Claude Desktop: the request goes, unconverted,
// to the Anthropic-compatible endpoint of the applied model (from `claudedesktop.json`), with the
// provider's key in place of whatever the client sent, the real model id and "xhigh" effort
// lowered to "high"; the answer comes back as it is, chunk by chunk.
//
// Only a request presenting the relay file's `gatewayKey` (as a bearer token or as x-api-key,
// compared in constant time) is relayed. A relay file without one (written by an older build)
// serves nobody: the answer is 401 with kNoGatewayKeyMessage, which asks for a new apply.
#include "services/codex_proxy/server/proxy_reply.hpp"
#include "services/codex_proxy/server/proxy_state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantreel::services::anthropic_proxy {

inline constexpr std::string_view kNoGatewayKeyMessage =
    "The Claude Desktop relay has no gateway key. Apply the model to Claude Desktop again in Vantreel.";

struct ClaudeDesktopRelay {
  std::string base_url;
  std::string api_key;
  std::optional<std::string> actual_model;
  std::optional<std::string> gateway_key;  // the key Claude Desktop must present
};

std::optional<ClaudeDesktopRelay> read_claude_desktop_relay();

// The URL posted to: trailing "/" cut; unchanged when it holds "/messages"; "/messages" after a
// final "/v1"; else "/v1/messages" appended.
std::string messages_url(std::string_view base_url);

Awaitable<codex_proxy::server::ProxyReply> handle_messages(codex_proxy::server::ProxyState state, codex_proxy::server::InboundRequest request);

}  // namespace vantreel::services::anthropic_proxy
