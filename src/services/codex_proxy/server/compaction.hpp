#pragma once
// Compaction for providers that only speak Chat Completions: the conversation is converted, a
// fixed instruction asks for a summary, one non-streamed request is sent, and the answer becomes
// a "compaction" item whose `encrypted_content` is the summary as plain text.
#include "services/codex_proxy/json.hpp"
#include "services/codex_proxy/server/proxy_reply.hpp"
#include "services/codex_proxy/server/proxy_state.hpp"
#include "services/codex_proxy/server/relay_config.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vantreel::services::codex_proxy::server {

extern const std::string_view kCompactionSummaryPrompt;

struct CompactionSummary {
  std::string summary;
  Json usage;  // the provider's usage object as it came, or null
};

// With the relay configuration already read (and the caller checked). Error replies take the
// form `stream` selects.
Awaitable<std::variant<CompactionSummary, ProxyReply>> compact_with(Json body, std::optional<std::string> user_agent,
                                                                   const ProxyState& state, bool stream,
                                                                   const CodexRelayConfig& config);

// The route of "/v1/responses/compact" and "/responses/compact".
Awaitable<ProxyReply> responses_compact_endpoint(ProxyState state, InboundRequest request);

// response.created, response.in_progress, response.output_item.done, response.completed.
std::vector<std::pair<std::string, Json>> completed_response_events(const std::string& id, Json item, Json usage);

// The compaction item for a summary.
Json compaction_item(const std::string& summary);

}  // namespace vantreel::services::codex_proxy::server
