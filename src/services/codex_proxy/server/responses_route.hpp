#pragma once
// The Responses endpoint ("/v1/responses" and "/responses"): reads the relay file anew, puts the
// provider's model id in place of Codex's, and takes one of three roads: passthrough to the
// provider's "/responses", compaction, or conversion to "/chat/completions" and back (streamed or
// whole). Every outcome, failures included, is a reply Codex understands.
#include "services/codex_proxy/server/proxy_reply.hpp"
#include "services/codex_proxy/server/proxy_state.hpp"

namespace vantreel::services::codex_proxy::server {

Awaitable<ProxyReply> handle_responses(ProxyState state, InboundRequest request);

}  // namespace vantreel::services::codex_proxy::server
