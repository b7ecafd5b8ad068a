#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 and an ephemeral port, for tests that need a real peer:
// replies come from per-route handlers or a queue, bodies can be streamed as chunks (SSE) with
// pauses, a reply can stall, be cut in the middle of its body, or serve byte ranges, and every
// request received is logged for assertions. It runs on threads of its own (one per connection),
// so a stalled connection never holds up another.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vantreel::testing {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  HttpHeaders headers;  // in the order received
  std::string body;

  std::string path() const { return target.substr(0, target.find('?')); }
  // The first header of that name (compared without regard to case).
  std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedReply {
  enum class End {
    Complete,  // the whole reply is sent
    Cut,       // the connection is closed after the part sent (no final chunk / short body)
    Hang,      // the connection stays open and silent after the part sent, until released
  };

  int status = 200;
  HttpHeaders headers;
  std::string body;
  // Streaming: the chunks are sent with chunked transfer encoding, each after `chunk_delay`;
  // `body` is then unused.
  bool stream = false;
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunk_delay{0};
  // Pause before the status line.
  std::chrono::milliseconds delay{0};
  // Serve `body` as a resource with byte ranges (Range: bytes=a-b, a-, -n): 206 with
  // Content-Range, 416 when unsatisfiable, 200 with Accept-Ranges without a Range header.
  bool ranges = false;
  End end = End::Complete;
  // For a plain body that ends in Cut or Hang: the bytes of the body sent (Content-Length still
  // announces all of it).
  std::size_t send_bytes = std::numeric_limits<std::size_t>::max();
  // Read the request, never answer (until released or the server stops).
  bool stall = false;
  // Close the connection after this reply even when the client asked to keep it.
  bool close = false;

  static ScriptedReply text(int status, std::string body, std::string content_type = "text/plain");
  static ScriptedReply json(int status, std::string body);
  // An event stream: each chunk is sent as given (use sse_data / sse_event to format them).
  static ScriptedReply sse(std::vector<std::string> chunks, std::chrono::milliseconds gap = {});
  static ScriptedReply stalled();
  // Announces the whole body, sends its first `sent` bytes, then closes the connection.
  static ScriptedReply cut(std::string body, std::size_t sent, std::string content_type = "application/octet-stream");
  // A resource served with byte ranges.
  static ScriptedReply file(std::string bytes, std::string content_type = "application/octet-stream");
  // The same for the content of a file on disk (read when the reply is made; throws when unreadable).
  static ScriptedReply file_at(const std::filesystem::path& path,
                               std::string content_type = "application/octet-stream");

  ScriptedReply& with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

// "data: {payload}\n\n"
std::string sse_data(std::string_view payload);
// "event: {name}\ndata: {payload}\n\n"
std::string sse_event(std::string_view name, std::string_view payload);

// A certificate chain and its key, in PEM files, for the server's TLS mode.
struct TlsIdentity {
  std::filesystem::path certificate_chain;
  std::filesystem::path private_key;
  std::filesystem::path ca_certificate;  // what a client trusts to accept the chain
};

// Runs the openssl command with `args` in `dir`; its standard output. Throws when it fails.
std::string run_openssl(const std::filesystem::path& dir, std::vector<std::string> args);

// Makes, with the openssl command, a throwaway certificate authority and a certificate for
// 127.0.0.1 signed by it, in `dir`. Throws when openssl fails.
TlsIdentity make_loopback_tls_identity(const std::filesystem::path& dir);

class ScriptedHttpServer {
 public:
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  ScriptedHttpServer();
  // TLS mode: every connection is a TLS stream with this identity; the URLs are "https://".
  explicit ScriptedHttpServer(const TlsIdentity& tls);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;             // "http://127.0.0.1:PORT" ("https://" in TLS mode)
  std::string url(std::string_view target) const;  // base_url() + target

  // Replies are chosen in this order: a route matching method (empty = any) and path; else the
  // next queued reply; else the fallback; else 404 "no scripted reply".
  void on(std::string method, std::string path, Handler handler);
  void enqueue(ScriptedReply reply);
  void set_fallback(Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Blocks until at least `n` requests have arrived or `bound` passes; false in the latter case.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
  // Connections accepted so far, and connections whose client went away while a reply was being
  // written (a failed write).
  std::size_t connections_accepted() const;
  std::size_t client_disconnects() const;
  // Blocks until a client went away mid-reply `n` times or `bound` passes.
  bool wait_for_client_disconnects(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

  // Ends every stalled or hanging reply by closing its connection.
  void release_hangs();
  // Closes everything and joins the threads (also done on destruction).
  void stop();

 private:
  struct Impl;
  struct Connection;
  void accept_loop();
  void serve(std::shared_ptr<Connection> conn);
  template <class Stream>
  void serve_stream(Stream& sock);
  ScriptedReply pick_reply(const RecordedRequest& req);
  // Waits until `until`, a release or stop; true when it should go on (nothing interrupted).
  bool pause_until(std::chrono::steady_clock::time_point until, std::uint64_t generation);

  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::uint64_t release_generation_ = 0;
  std::vector<std::pair<std::string, std::string>> route_keys_;
  std::vector<Handler> route_handlers_;
  std::deque<ScriptedReply> queue_;
  Handler fallback_;
  std::vector<RecordedRequest> log_;
  std::size_t accepted_ = 0;
  std::size_t disconnects_ = 0;
  std::vector<std::weak_ptr<Connection>> connections_;
  std::vector<std::thread> threads_;
  std::thread acceptor_thread_;
};

}  // namespace vantreel::testing
