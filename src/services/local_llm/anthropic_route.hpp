#pragma once
// The Anthropic Messages route of the unified proxy: the request converted to Chat Completions,
// posted to llama-server (waiting while it answers 503 because its model is still loading), and
// answered as one Anthropic message, an Anthropic event stream, or an error in the form the
// client asked for. llama-server's refusal of a prompt over its context size is the client's
// invalid_request_error (HTTP 400, naming both sizes), for streamed requests too, so the client
// fails at once instead of retrying. When llama-server cannot be reached, the answer is 503 naming
// the cause. Every answer says "Connection: close". The route writes its whole HTTP answer itself; the caller closes the
// connection afterwards.
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "services/local_llm/unified_proxy.hpp"
#include "utils/result.hpp"
#include "utils/runtime.hpp"

namespace vantreel::services::local_llm {

struct AnthropicRouteOptions {
  std::chrono::seconds upstream_timeout{300};
  ProxySleeper sleep;  // the 503 waits; empty: a timer
  // The value for Access-Control-Allow-Origin on the answers; none: the header is left out.
  std::optional<std::string> allow_origin;
  // llama-server's key for its Authorization header; empty: none is sent.
  std::string upstream_key;
  // The server behind the proxy, whose end names the cause of a 503 answer; may be empty.
  std::shared_ptr<const ServerRun> server;
};

// Why llama-server cannot be reached: its end when `server` has ended, else the connect error.
std::string unreachable_cause(const ServerRun* server, std::string_view connect_error);

// `request` is the whole request as read: head, blank line, body. Errors: "Write SSE headers: {}",
// "Write response: {}" (nothing complete reached the client).
Awaitable<Result<void>> handle_anthropic_request(boost::asio::ip::tcp::socket& client, std::string request,
                                                 std::uint16_t internal_port, AnthropicRouteOptions options);

}  // namespace vantreel::services::local_llm
