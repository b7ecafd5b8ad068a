#pragma once
// The unified local proxy in front of llama-server: one loopback port P for two protocols.
// Requests under "/anthropic" are converted to Chat Completions and answered in the Anthropic
// Messages form; every other request is piped byte for byte to llama-server on 127.0.0.1 at the
// internal port (P + 100). CORS preflights are answered here.
//
// The proxy listens on 127.0.0.1 only. Browser requests are served only from the program's own page
// origin and from loopback origins; any other Origin, and a Host that is not a loopback name, get
// 403. Each connection is bounded: the head must arrive within `head_timeout` and hold at most
// `head_limit` bytes, a declared body may hold at most `max_body_bytes` and must not pause for
// `head_timeout`, a pipe with no traffic in either direction for `idle_pipe_timeout` is closed, and
// at most `max_connections` are served at once past their heads (more are closed as soon as they
// are accepted, or once their head is in). Connections still waiting for their head have a cap of
// their own, `max_waiting_heads`: at the cap the oldest waiting one is closed, so sockets that
// send nothing (or send slowly) can never keep a prompt client out.
// Every answer after which the proxy closes the connection says "Connection: close": its own, and
// the head of a piped answer (rewritten on its way). When llama-server cannot be reached (it has
// ended, and the proxy is about to end with it), a request gets 503 naming the cause.
// Only the first request of a connection is routed. A piped request goes to llama-server with
// "Connection: close" in its head, and the connection ends with llama-server's answer, so a
// client's next request comes on a new connection and is routed afresh (clients that pool
// connections mix both protocols on one). Bytes the client sends after its first request still
// pass the same access check first (a refused head closes the connection). A side that leaves
// mid-answer (a broken pipe, a reset) ends only its connection.
//
// The proxy task waits `start_delay`, binds, announces itself on "local-llm-stdout" and in the
// server log, and accepts until the shutdown channel says true or is closed (its sender dropped);
// both stop it. Connections already accepted go on until they end by themselves.
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "services/local_llm/server_output.hpp"
#include "utils/result.hpp"
#include "utils/runtime.hpp"
#include "utils/watch_channel.hpp"

namespace vantreel::services::local_llm {

// Emits one event to the front end; failures are the emitter's own business.
using ProxyEventEmitter = std::function<void(std::string_view event, std::string payload_json)>;
// Waits the given time without blocking a thread (tests pass one that returns at once).
using ProxySleeper = std::function<Awaitable<void>(std::chrono::milliseconds)>;

// Told once how the bind went, before the proxy announces itself or accepts anything.
using ProxyBindReport = std::function<void(Result<void>)>;

// Waits through `sleeper`, or on a timer of the current executor when it is empty.
Awaitable<void> proxy_sleep(const ProxySleeper& sleeper, std::chrono::milliseconds d);

struct UnifiedProxyOptions {
  std::chrono::milliseconds start_delay{200};
  // The 200 ms start wait and the route's 503 retry waits; empty: a timer on the proxy's executor.
  ProxySleeper sleep;
  std::chrono::milliseconds head_timeout{10'000};
  std::chrono::milliseconds idle_pipe_timeout{600'000};
  std::size_t head_limit = 16 * 1024 * 1024;
  std::size_t max_body_bytes = 64 * 1024 * 1024;
  std::size_t max_connections = 256;
  std::size_t max_waiting_heads = 128;
  // One attempt at llama-server on the Anthropic route, from sending to the end of the answer.
  std::chrono::seconds upstream_timeout{300};
  ProxyBindReport on_bound;  // may be empty
  // llama-server's key, which every request to it carries in place of the client's Authorization;
  // empty: the client's header passes unchanged (a user's command that set its own key).
  std::string upstream_key;
  // The server behind the proxy, whose end names the cause of the 503 answers; may be empty.
  std::shared_ptr<const ServerRun> server;
};

// Binds 127.0.0.1:port, announces, serves until the shutdown. Error: "Failed to bind proxy on {}: {}".
Awaitable<Result<void>> run_unified_proxy(ProxyEventEmitter emit, std::uint16_t port, std::uint16_t internal_port,
                                          WatchReceiver<bool> shutdown, UnifiedProxyOptions options = {});

// The whole task: the start wait, run_unified_proxy, then the report of how it ended (a failure
// also goes to the front end as "[ERROR] Proxy failed to start: {}").
Awaitable<void> unified_proxy_task(ProxyEventEmitter emit, std::uint16_t port, std::uint16_t internal_port,
                                   WatchReceiver<bool> shutdown, UnifiedProxyOptions options = {});

// Starts the task on the proxy's own small event loop (kept for the rest of the process) and
// returns at once; nobody waits for it.
void spawn_unified_proxy(ProxyEventEmitter emit, std::uint16_t port, std::uint16_t internal_port,
                         WatchReceiver<bool> shutdown, UnifiedProxyOptions options);
// The same on a given executor, with options (tests, benchmarks).
void spawn_unified_proxy(boost::asio::any_io_executor ex, ProxyEventEmitter emit, std::uint16_t port,
                         std::uint16_t internal_port, WatchReceiver<bool> shutdown, UnifiedProxyOptions options);

}  // namespace vantreel::services::local_llm
