#pragma once
// What every route of the proxy shares: the session store, the upstream client and the limits.
// Each request holds its own copy (two reference counts); all of it lives as long as the server.
#include "services/codex_proxy/session_store.hpp"
#include "services/codex_proxy/server/upstream.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

namespace vantreel::services::codex_proxy::server {

struct ProxyOptions {
  std::uint16_t port = 53682;  // 0: an ephemeral port (tests)
  std::size_t body_limit = 64ull * 1024 * 1024;        // inbound request bodies
  std::size_t upstream_body_cap = 64ull * 1024 * 1024;  // whole (non-streamed) upstream bodies
  std::chrono::milliseconds stall_limit{300'000};       // silence on a streamed upstream body
  std::chrono::milliseconds keep_alive{15'000};         // comment lines on a converted stream
  std::chrono::milliseconds connect_timeout{30'000};    // new upstream connections
  std::optional<bool> trace;  // nothing: VANTREEL_CODEX_TRACE decides
  // A port taken at start-up is tried again after these pauses, doubled from the first up to the
  // longest, for as long as the process lives.
  std::chrono::milliseconds bind_retry_first{1'000};
  std::chrono::milliseconds bind_retry_longest{60'000};
};

struct ProxyState {
  std::shared_ptr<SessionStore> store;
  std::shared_ptr<UpstreamClient> client;
  ProxyOptions options;
  boost::asio::any_io_executor executor;  // where the streaming tasks run (the request's strand)
};

// The completion of a detached task of the proxy: an exception that escaped it is logged as
// "[CodexProxy] {what} failed: {}" instead of ending the process.
struct LogEscapes {
  const char* what;
  void operator()(std::exception_ptr e) const;
};

}  // namespace vantreel::services::codex_proxy::server
