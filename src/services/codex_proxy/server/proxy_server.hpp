#pragma once
// The loopback proxy for Codex and Claude Desktop: an HTTP/1.1 server on 127.0.0.1 (port 53682 in
// production) with five POST routes, one 64 MiB body limit, and every request in a task of its
// own. It owns the upstream client and the session store that the routes share.
//
// Only the user's own clients are served: a Host other than 127.0.0.1 or localhost on our port,
// and any request carrying an Origin header (a browser page, DNS rebinding), get 403 before a
// route runs. While a route works and while its reply streams, the connection is watched: a
// client that goes away cancels the route and ends its upstream transfer at once.
#include "services/codex_proxy/server/proxy_state.hpp"
#include "utils/result.hpp"
#include "utils/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <memory>

namespace vantreel::services::codex_proxy::server {

class ProxyServer {
 public:
  // Builds the upstream client and the store, then binds. Errors: "building the HTTP client
  // failed: {}" and "bind 127.0.0.1:{} failed: {}".
  static Result<std::shared_ptr<ProxyServer>> bind(boost::asio::any_io_executor ex, ProxyOptions options = {});
  ~ProxyServer();

  std::uint16_t port() const;
  const ProxyState& state() const;
  // Accepts until `stop`; a failed accept is skipped. Ends with "serve failed: {}" only when the
  // listener itself breaks.
  Awaitable<Result<void>> serve();
  // Closes the listener (open connections finish on their own).
  void stop();

  struct Impl;

 private:
  explicit ProxyServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;  // shared with the open connections
};

// The server routine as one task: bind, log "[CodexProxy] listening on 127.0.0.1:{}", serve, and
// log how it ended ("[CodexProxy] server task exited cleanly" / "[CodexProxy] server task failed: {}").
// A failed bind is logged ("[CodexProxy] server task failed: {}; try {n} of the bind, next in {} ms")
// and tried again after the options' back-off until it succeeds.
Awaitable<void> codex_proxy_server_task(ProxyOptions options = {});
// Spawns that task, detached, on the executor.
void start_codex_proxy(boost::asio::any_io_executor ex, ProxyOptions options = {});
// The same on an event loop of its own with `threads` threads, kept for the rest of the process.
// The proxy's connections and its upstream client share one strand, so one thread does all of
// its work: a stream goes from upstream read to client write without a hand-off, and a second
// thread would only move that work (and its buffers) between threads.
void start_codex_proxy_on_own_loop(unsigned threads = 1, ProxyOptions options = {});

}  // namespace vantreel::services::codex_proxy::server
