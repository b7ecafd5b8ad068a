#pragma once
// Streamed replies: the handler returns the reply at once and a task of its own reads the
// upstream body and feeds the reply's bounded channel, one piece per upstream read (all the
// events or lines that read made), so the client's reading pace holds back the upstream read. Silence longer than the stall limit, a broken body and bytes
// that are not UTF-8 end the stream with a "response.failed"; a departed client ends the task and
// its upstream transfer at once.
#include "services/codex_proxy/json.hpp"
#include "services/codex_proxy/server/proxy_reply.hpp"
#include "services/codex_proxy/server/proxy_state.hpp"
#include "services/codex_proxy/tool_names.hpp"
#include "services/codex_proxy/server/upstream.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::services::codex_proxy::server {

// Converted road: Chat Completions events in, Responses events out (with keep-alive comments).
ProxyReply stream_responses_sse(const ProxyState& state, std::unique_ptr<UpstreamTransfer> upstream,
                                std::vector<Json> request_messages, std::optional<std::string> client_model,
                                bool store_flag, ToolNameMap tool_names, std::string conversation = {});

// Passthrough road: Responses events relayed line by line, the client's model id put back.
ProxyReply passthrough_sse_response(const ProxyState& state, std::unique_ptr<UpstreamTransfer> upstream,
                                    std::optional<std::string> client_model);

// Any body relayed chunk by chunk as it arrives (the Anthropic relay); a broken upstream body
// cuts the reply's body.
ProxyReply relay_body_response(const ProxyState& state, std::unique_ptr<UpstreamTransfer> upstream, unsigned status,
                               HeaderList headers);

std::string rewrite_passthrough_sse_line(std::string_view line, const std::optional<std::string>& client_model);
bool restore_client_model(Json& value, const std::string& client_model);
std::string passthrough_failed_event(std::string_view message, std::string_view code);
ProxyReply passthrough_plain_response(std::string text);

// "Upstream stream stalled (no data for {}s)" for a limit in milliseconds.
std::string stall_message(std::chrono::milliseconds limit);

}  // namespace vantreel::services::codex_proxy::server
