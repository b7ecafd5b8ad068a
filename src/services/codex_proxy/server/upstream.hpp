#pragma once
// The proxy's upstream HTTP client: libcurl's multi interface driven by asio on one executor (the
// proxy's strand) through libcurl's socket and timer callbacks, so no thread blocks on the
// network, an upstream read reaches its reader without a thread hop when both share the strand,
// and every request to a provider shares one connection cache (TLS, keep-alive reuse, gzip
// decoding, HTTP/1.1).
//
//   auto t = client.start(request, executor);       // the transfer begins at once
//   UpstreamEvent head = co_await t->next();        // Head, or Error when no answer came
//   then co_await t->next(limit) for Data ... End (or Error, or Timeout when `limit` passed)
//
// One Data event holds the body bytes that came since the reader last took one (up to
// kJoinedBytes; more go in the next). Back-pressure:
// at most kBufferedBytes of body wait in a transfer; beyond that the transfer is paused until the
// reader catches up, so a slow reader holds back the upstream read. Dropping the transfer (or
// `cancel`) ends it on the client's executor at once and closes its connection when the body was
// not complete. `start`, `next` and `cancel` may be called from any thread.
#include "utils/result.hpp"
#include "utils/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantreel::services::codex_proxy::server {

struct UpstreamRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;                                           // POSTed
};

struct UpstreamEvent {
  enum class Kind { Head, Data, End, Error, Timeout };
  Kind kind = Kind::End;
  int status = 0;                     // Head
  std::optional<std::string> content_type;  // Head: the final answer's Content-Type, when sent
  // Head: "retry-after" and "x-ratelimit-reset-*" of the final answer (names lower-cased), in order.
  std::vector<std::pair<std::string, std::string>> retry_headers;
  std::string bytes;                  // Data: body bytes; Error: the client's error text
};

class UpstreamClient;

class UpstreamTransfer {
 public:
  static constexpr std::size_t kBufferedBytes = 32 * 1024;
  static constexpr std::size_t kJoinedBytes = 16 * 1024;  // the most one Data event gathers

  ~UpstreamTransfer();
  UpstreamTransfer(const UpstreamTransfer&) = delete;
  UpstreamTransfer& operator=(const UpstreamTransfer&) = delete;

  // The next event; with a limit, Timeout when nothing arrived within it (measured for this wait
  // alone). After End or Error nothing more comes (further calls repeat the last event).
  Awaitable<UpstreamEvent> next(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Ends the transfer now; a waiting `next` answers Error("cancelled").
  void cancel();

  struct State;

 private:
  friend class UpstreamClient;
  UpstreamTransfer(std::shared_ptr<UpstreamClient> client, boost::asio::any_io_executor ex);
  std::shared_ptr<UpstreamClient> client_;
  std::shared_ptr<State> state_;
  void watch_until(std::chrono::steady_clock::time_point deadline);
  struct Bell;
  std::unique_ptr<Bell> bell_;
};

class UpstreamClient : public std::enable_shared_from_this<UpstreamClient> {
 public:
  // Fails when libcurl cannot be set up; the text is libcurl's. Everything libcurl does runs on
  // `ex`: with a loop of several threads it must be a strand.
  static Result<std::shared_ptr<UpstreamClient>> create(std::chrono::milliseconds connect_timeout,
                                                        boost::asio::any_io_executor ex);
  ~UpstreamClient();
  UpstreamClient(const UpstreamClient&) = delete;
  UpstreamClient& operator=(const UpstreamClient&) = delete;

  // Starts a POST. `ex` is where the reader's waits complete.
  std::unique_ptr<UpstreamTransfer> start(UpstreamRequest request, boost::asio::any_io_executor ex);

  // Transfers currently running (tests and benchmarks look at this).
  std::size_t active_transfers() const;

  struct Impl;

 private:
  friend class UpstreamTransfer;
  explicit UpstreamClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Reads the rest of a body into one text, failing when it passes `cap` bytes ("Upstream body
// exceeds {cap} bytes") or the transfer breaks (the client's error text).
Awaitable<Result<std::string>> read_whole_body(UpstreamTransfer& transfer, std::size_t cap);

}  // namespace vantreel::services::codex_proxy::server
