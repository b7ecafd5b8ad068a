#pragma once
// What a route hands back to the proxy's HTTP server, and what it receives: plain values, so the
// routes compile without Beast.
//
// A reply is either whole (`body`) or streamed (`stream`): the server writes the head at once and
// then every chunk the producing task sends into the stream's bounded channel, as HTTP chunks, in
// order. The producer ends the body with `finish()`, or breaks it with `abort()` (the connection
// is closed without the last chunk, so the client sees a cut body, never a complete one). When
// the client goes away the server calls `cancel()`: the producer's next send fails, and the
// cancel hook (the producer's upstream transfer) runs at once.
#include "services/codex_proxy/server/wakeup.hpp"
#include "utils/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantreel::services::codex_proxy::server {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct InboundRequest {
  std::string method;
  std::string target;
  HeaderList headers;
  std::string body;

  // The first header of that name (case-insensitive), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
};

class ReplyStream {
 public:
  // Each chunk a producer sends is a whole step of its work (every event of one upstream read),
  // so two in waiting keep the writer busy; more would only hold a slow client's backlog here
  // instead of in the upstream socket. A writer waiting on the producer's strand writes a chunk
  // inside the producer's send (see Wakeup).
  static constexpr std::size_t kCapacity = 2;
  static constexpr std::size_t kGatheredBytes = 32 * 1024;  // `take_queued` stops past this

  // `keep_alive`: the server writes the comment ":\n\n" whenever that long passes without a chunk.
  ReplyStream(boost::asio::any_io_executor ex, std::optional<std::chrono::milliseconds> keep_alive);

  // Producer side. Waits while the channel is full; false once the client is gone.
  Awaitable<bool> send(std::string chunk);
  Awaitable<void> finish();
  Awaitable<void> abort();
  // The producer's hook for a departed client (set before the producer starts waiting).
  void on_cancel(std::function<void()> hook);

  // Server side. The next chunk; nothing at the end of the body; `aborted()` tells a cut end.
  Awaitable<std::optional<std::string>> receive();
  // Moves the chunks already queued to the end of `out` (until its chunks hold kGatheredBytes),
  // without waiting; false once the body's end (or its cut) was among them.
  bool take_queued(std::vector<std::string>& out);
  bool aborted() const { return aborted_; }
  void cancel();
  // Queues a chunk only when there is room at once (the server's keep-alive comments).
  bool offer(std::string chunk);
  const std::optional<std::chrono::milliseconds>& keep_alive() const { return keep_alive_; }

 private:
  enum class End { None, Finished, Aborted };
  Awaitable<bool> put(std::string chunk, End end);

  std::mutex mu_;
  std::deque<std::string> queue_;   // at most kCapacity
  End end_ = End::None;             // queued after the chunks
  bool closed_ = false;             // cancelled: nothing more goes in or out
  Wakeup readable_;                 // the server's writer waits here
  Wakeup writable_;                 // the producer waits here for room
  std::optional<std::chrono::milliseconds> keep_alive_;
  std::function<void()> hook_;
  bool aborted_ = false;
};

struct ProxyReply {
  unsigned status = 200;
  HeaderList headers;
  std::string body;
  std::shared_ptr<ReplyStream> stream;  // set: the body is streamed from it

  static ProxyReply json(unsigned status, std::string body);
  static ProxyReply event_stream(std::string body);  // a whole event stream, 200
};

}  // namespace vantreel::services::codex_proxy::server
