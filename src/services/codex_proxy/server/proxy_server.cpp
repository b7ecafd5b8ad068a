#include "services/codex_proxy/server/proxy_server.hpp"

#include "services/anthropic_proxy/messages_handler.hpp"
#include "services/codex_proxy/server/compaction.hpp"
#include "services/codex_proxy/server/error_reply.hpp"
#include "services/codex_proxy/server/responses_route.hpp"
#include "utils/http_head.hpp"
#include "utils/log.hpp"
#include "utils/loopback_listen.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

namespace vantreel::services::codex_proxy::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kServerTarget = "vantreel_core::services::codex_proxy::server";
constexpr std::string_view kTaskTarget = "vantreel_core::services::codex_proxy";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds kIdleConnection{120};
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kWatchBufferLimit = 1024 * 1024;
constexpr std::size_t kLingerBytes = 64ull * 1024 * 1024;

enum class Route { None, Responses, Compact, Messages };

Route route_of(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/v1/responses" || path == "/responses") return Route::Responses;
  if (path == "/v1/responses/compact" || path == "/responses/compact") return Route::Compact;
  if (path == "/v1/messages") return Route::Messages;
  return Route::None;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && beast::iequals(a, b);
}

// Our own clients name us by the loopback address or "localhost", with our port.
bool host_allowed(std::string_view host, std::uint16_t port) {
  std::string suffix = ":" + std::to_string(port);
  if (!host.ends_with(suffix)) return false;
  std::string_view name = host.substr(0, host.size() - suffix.size());
  return name == "127.0.0.1" || iequals(name, "localhost");
}

struct Simple {
  http::status status;
  std::string content_type;
  std::string body;
};

Simple forbidden(Route route) {
  constexpr std::string_view kMessage = "Requests from web pages or foreign hosts are not served by the local proxy.";
  if (route == Route::Messages) {
    std::string body = R"({"error":{"message":")" + std::string(kMessage) + R"(","type":"permission_error"},"type":"error"})";
    return {http::status::forbidden, "application/json", std::move(body)};
  }
  return {http::status::forbidden, "application/json", error_object_text("forbidden", kMessage)};
}

Simple too_large() { return {http::status::payload_too_large, "text/plain", "Request body exceeds the size limit"}; }

Simple ambiguous(std::string_view why) {
  return {http::status::bad_request, "text/plain", fmt::format("Ambiguous request head: {}", why)};
}

}  // namespace

struct ProxyServer::Impl : std::enable_shared_from_this<ProxyServer::Impl> {
  asio::any_io_executor ex;
  // Every connection and the upstream client run on this one strand: a proxied stream goes from
  // upstream read to client write without changing threads. The acceptor lives on it too, so the
  // accept loop and stop() never touch it at once (an acceptor is not safe to use from two threads).
  asio::any_io_executor strand;
  tcp::acceptor acceptor;
  ProxyState state;
  std::uint16_t port = 0;

  explicit Impl(asio::any_io_executor e) : ex(e), strand(strand_for(e)), acceptor(strand) {}

  // A strand of the loop's own executor type where it is one: it fits inside the type-erased
  // executor every socket, wait and coroutine of the proxy carries, so copying that executor
  // (each wait and each resumption does) allocates nothing. A strand of a type-erased executor
  // does not fit and is copied to the heap every time.
  static asio::any_io_executor strand_for(const asio::any_io_executor& e) {
    if (const auto* loop = e.target<asio::io_context::executor_type>()) return asio::make_strand(*loop);
    return asio::make_strand(e);
  }

  // `s` by value: callers pass temporaries, and a coroutine keeps only references to them.
  Awaitable<bool> write_simple(beast::tcp_stream& stream, Simple s, bool keep) {
    http::response<http::string_body> res{s.status, 11};
    res.set(http::field::content_type, s.content_type);
    if (s.status == http::status::method_not_allowed) res.set(http::field::allow, "POST");
    res.body() = s.body;
    res.keep_alive(keep);
    res.prepare_payload();
    auto op = http::async_write(stream, res, kTuple);
    auto [ec, n] = co_await std::move(op);
    co_return !ec && keep;
  }

  // Who may call, on which path, with which method; nothing when the request may go on.
  std::optional<Simple> screen(const http::request_header<>& head, Route route) const {
    if (head.count(http::field::origin) > 0 || !host_allowed(head[http::field::host], port)) return forbidden(route);
    if (route == Route::None) return Simple{http::status::not_found, "text/plain", "Not Found"};
    if (head.method() != http::verb::post)
      return Simple{http::status::method_not_allowed, "text/plain", "Method Not Allowed"};
    return std::nullopt;
  }

  // A refusal ends the connection: the reply, then the lingering close.
  Awaitable<void> refuse(beast::tcp_stream& stream, Simple s) {
    stream.expires_after(std::chrono::seconds(30));
    auto op = write_simple(stream, std::move(s), false);
    co_await std::move(op);
    auto rest = linger(stream);
    co_await std::move(rest);
  }

  // After a refusal the client may still be sending its body: close our side for writing and
  // read what comes (bounded), so the refusal reaches it instead of a reset connection.
  static Awaitable<void> linger(beast::tcp_stream& stream) {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(5));
    std::array<char, 64 * 1024> sink;
    std::size_t drained = 0;
    while (!ec && drained < 2 * kLingerBytes) {
      auto op = stream.async_read_some(asio::buffer(sink), kTuple);
      auto [read_ec, n] = co_await std::move(op);
      ec = read_ec;
      drained += n;
    }
  }

  Awaitable<ProxyReply> dispatch(Route route, InboundRequest request) {
    ProxyState copy = state;
    // The streaming tasks of this request run on the proxy's strand, beside the writer.
    copy.executor = co_await asio::this_coro::executor;
    try {
      switch (route) {
        case Route::Responses: co_return co_await handle_responses(std::move(copy), std::move(request));
        case Route::Compact: co_return co_await responses_compact_endpoint(std::move(copy), std::move(request));
        case Route::Messages: co_return co_await anthropic_proxy::handle_messages(std::move(copy), std::move(request));
        case Route::None: break;
      }
    } catch (const boost::system::system_error&) {
      throw;  // cancellation: the client is gone
    } catch (const std::exception& e) {
      log::errorf(kServerTarget, "[CodexProxy] Request failed: {}", e.what());
    }
    co_return ProxyReply::json(500, error_object_text("internal_error", "The local proxy failed to handle the request."));
  }

  // Keeps the client's comments coming while nothing else is written.
  static Awaitable<void> keep_alive_loop(ReplyStream& out, std::chrono::milliseconds interval,
                                         const std::chrono::steady_clock::time_point& last_write) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
      timer.expires_at(last_write + interval);
      co_await timer.async_wait(asio::use_awaitable);
      if (std::chrono::steady_clock::now() - last_write >= interval) {
        out.offer(":\n\n");
        timer.expires_after(interval);
        co_await timer.async_wait(asio::use_awaitable);
      }
    }
  }

  // Writes the pieces as one HTTP chunk (its size line, the pieces and its line end in one
  // gathered write; no pieces: the last chunk) straight to the socket: the send is tried at once,
  // and only a socket that is full waits in the reactor. `parts` is the caller's, kept between
  // writes.
  static Awaitable<bool> write_chunk(tcp::socket& socket, const std::vector<std::string>& pieces,
                                     std::vector<asio::const_buffer>& parts) {
    std::size_t size = 0;
    for (const auto& p : pieces) size += p.size();
    std::array<char, 24> size_line;
    const auto end = fmt::format_to(size_line.data(), "{:x}\r\n", size);
    parts.clear();
    parts.push_back(asio::buffer(size_line.data(), static_cast<std::size_t>(end - size_line.data())));
    for (const auto& p : pieces) parts.push_back(asio::buffer(p));
    parts.push_back(asio::buffer("\r\n", 2));
    auto op = asio::async_write(socket, parts, kTuple);
    auto [ec, written] = co_await std::move(op);
    co_return !ec;
  }

  // Each piece (with whatever else is queued already) goes out as one HTTP chunk in one write.
  static Awaitable<bool> write_chunks(beast::tcp_stream& stream, ReplyStream& out,
                                      std::chrono::steady_clock::time_point& last_write) {
    tcp::socket& socket = stream.socket();
    std::vector<std::string> pieces;
    std::vector<asio::const_buffer> parts;
    bool open = true;
    while (open) {
      auto next = out.receive();
      std::optional<std::string> chunk = co_await std::move(next);
      if (!chunk) break;
      pieces.clear();
      pieces.push_back(std::move(*chunk));
      open = out.take_queued(pieces);
      auto write = write_chunk(socket, pieces, parts);
      if (!co_await std::move(write)) co_return false;
      last_write = std::chrono::steady_clock::now();
    }
    if (out.aborted()) co_return false;  // close without the last chunk: the body was cut
    pieces.clear();
    auto write = write_chunk(socket, pieces, parts);
    co_return co_await std::move(write);
  }

  Awaitable<bool> write_reply(beast::tcp_stream& stream, ProxyReply reply, bool keep) {
    if (!reply.stream) {
      http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
      for (const auto& [k, v] : reply.headers) res.set(k, v);
      res.body() = std::move(reply.body);
      res.keep_alive(keep);
      res.prepare_payload();
      auto op = http::async_write(stream, res, kTuple);
      auto [ec, n] = co_await std::move(op);
      co_return !ec && keep;
    }
    // Whatever ends this write (done, client gone, cancelled), the producer stops with it.
    struct CancelOnExit {
      std::shared_ptr<ReplyStream> s;
      ~CancelOnExit() { s->cancel(); }
    } guard{reply.stream};

    http::response<http::empty_body> res{static_cast<http::status>(reply.status), 11};
    for (const auto& [k, v] : reply.headers) res.set(k, v);
    res.chunked(true);
    res.keep_alive(keep);
    http::response_serializer<http::empty_body> sr{res};
    auto head = http::async_write_header(stream, sr, kTuple);
    auto [ec, n] = co_await std::move(head);
    if (ec) co_return false;

    auto last_write = std::chrono::steady_clock::now();
    bool ok;
    if (const auto& interval = reply.stream->keep_alive()) {
      auto both = (write_chunks(stream, *reply.stream, last_write) ||
                   keep_alive_loop(*reply.stream, *interval, last_write));
      auto r = co_await std::move(both);
      ok = r.index() == 0 && std::get<0>(r);
    } else {
      auto op = write_chunks(stream, *reply.stream, last_write);
      ok = co_await std::move(op);
    }
    co_return ok && keep;
  }

  Awaitable<bool> respond(beast::tcp_stream& stream, Route route, InboundRequest request, bool keep) {
    auto op = dispatch(route, std::move(request));
    ProxyReply reply = co_await std::move(op);
    auto write = write_reply(stream, std::move(reply), keep);
    co_return co_await std::move(write);
  }

  // Reads until the buffer holds a whole head, so that its raw lines can be checked before the
  // HTTP parser (which folds lines and keeps the first of two Host headers) reads them; the
  // head's length, or nothing at the end of the stream, on an error or past the header limit:
  // the parser, which runs next either way, meets the same end and answers as it always did.
  static Awaitable<std::optional<std::size_t>> read_head_bytes(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
    constexpr std::string_view kHeadEnd = "\r\n\r\n";
    std::size_t searched = 0;
    while (true) {
      std::string_view have(static_cast<const char*>(buffer.data().data()), buffer.size());
      if (std::size_t at = have.find(kHeadEnd, searched); at != std::string_view::npos) co_return at + kHeadEnd.size();
      if (have.size() > kHeaderLimit) co_return std::nullopt;
      searched = have.size() < kHeadEnd.size() ? 0 : have.size() - (kHeadEnd.size() - 1);
      auto op = stream.async_read_some(buffer.prepare(4096), kTuple);
      auto [ec, n] = co_await std::move(op);
      buffer.commit(n);
      if (ec) co_return std::nullopt;
    }
  }

  // Completes when the client closes its side or the connection breaks. Bytes it sends meanwhile
  // (a next request) stay in the buffer for the next read.
  static Awaitable<void> watch_client(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
    while (true) {
      if (buffer.size() >= kWatchBufferLimit) {
        asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
        co_await forever.async_wait(kTuple);
        co_return;
      }
      auto op = stream.socket().async_read_some(buffer.prepare(4096), kTuple);
      auto [ec, n] = co_await std::move(op);
      buffer.commit(n);
      if (ec) co_return;
    }
  }

  Awaitable<void> session(tcp::socket socket) {
    beast::error_code nodelay_ec;
    socket.set_option(tcp::no_delay(true), nodelay_ec);  // events leave as soon as they are written
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    while (true) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(state.options.body_limit);
      parser.header_limit(kHeaderLimit);
      stream.expires_after(kIdleConnection);
      auto raw = read_head_bytes(stream, buffer);
      if (auto head_size = co_await std::move(raw)) {
        std::string_view head(static_cast<const char*>(buffer.data().data()), *head_size);
        if (auto why = http_head::ambiguous_framing(head)) {
          log::warnf(kServerTarget, "[CodexProxy] Refused a request: ambiguous head ({})", *why);
          auto op = refuse(stream, ambiguous(*why));
          co_await std::move(op);
          break;
        }
      }
      auto read_head = http::async_read_header(stream, buffer, parser, kTuple);
      auto [ec, n] = co_await std::move(read_head);
      std::optional<Simple> refusal;
      if (ec == http::error::body_limit) refusal = too_large();  // a Content-Length over the limit
      else if (ec) break;
      const auto& head = parser.get();
      bool keep = head.keep_alive();
      Route route = route_of(head.target());
      if (!refusal) refusal = screen(head, route);
      if (!refusal) {
        auto read_body = http::async_read(stream, buffer, parser, kTuple);
        auto [body_ec, body_n] = co_await std::move(read_body);
        if (body_ec == http::error::body_limit) refusal = too_large();
        else if (body_ec) break;
      }
      if (refusal) {
        auto op = refuse(stream, std::move(*refusal));
        co_await std::move(op);
        break;
      }
      stream.expires_never();

      auto msg = parser.release();
      InboundRequest request;
      request.method = std::string(msg.method_string());
      request.target = std::string(msg.target());
      for (const auto& field : msg) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      request.body = std::move(msg.body());

      auto both = (respond(stream, route, std::move(request), keep) || watch_client(stream, buffer));
      auto outcome = co_await std::move(both);
      if (outcome.index() != 0 || !std::get<0>(outcome)) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }
};

namespace {

// The connection holds the server state for as long as it lives.
Awaitable<void> run_session(std::shared_ptr<ProxyServer::Impl> impl, tcp::socket socket) {
  auto op = impl->session(std::move(socket));
  co_await std::move(op);
}

}  // namespace

ProxyServer::ProxyServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProxyServer::~ProxyServer() { stop(); }

Result<std::shared_ptr<ProxyServer>> ProxyServer::bind(asio::any_io_executor ex, ProxyOptions options) {
  auto impl = std::make_shared<Impl>(ex);
  auto client = UpstreamClient::create(options.connect_timeout, impl->strand);
  if (!client) return make_error(fmt::format("building the HTTP client failed: {}", client.error()));
  impl->state.store = std::make_shared<SessionStore>();
  impl->state.client = std::move(*client);
  impl->state.options = options;
  impl->state.executor = impl->strand;

  boost::system::error_code ec;
  auto& acc = impl->acceptor;
  listen_loopback(acc, options.port, ec);
  if (!ec) acc.non_blocking(true, ec);  // the accept loop empties the queue without waiting
  if (ec) return make_error(fmt::format("bind 127.0.0.1:{} failed: {}", options.port, ec.message()));
  impl->port = acc.local_endpoint().port();
  return std::shared_ptr<ProxyServer>(new ProxyServer(std::move(impl)));
}

std::uint16_t ProxyServer::port() const { return impl_->port; }
const ProxyState& ProxyServer::state() const { return impl_->state; }

namespace {

constexpr int kAcceptBatch = 256;

void start_session(const std::shared_ptr<ProxyServer::Impl>& impl, tcp::socket socket) {
  auto exec = socket.get_executor();
  asio::co_spawn(exec, run_session(impl, std::move(socket)), LogEscapes{"Connection"});
}

Awaitable<Result<void>> accept_loop(std::shared_ptr<ProxyServer::Impl> impl) {
  while (true) {
    auto op = impl->acceptor.async_accept(impl->strand, kTuple);
    auto [ec, socket] = co_await std::move(op);
    if (ec == asio::error::operation_aborted || !impl->acceptor.is_open()) co_return Result<void>();
    if (ec) {
      // Out of descriptors and the like: wait a moment and go on accepting.
      asio::steady_timer pause(impl->ex, std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    start_session(impl, std::move(socket));
    // The rest of the queue is taken now: one accept per turn of a busy loop leaves clients
    // waiting in the queue (seconds, under a thousand streams) while the loop serves the others.
    for (int taken = 0; taken < kAcceptBatch; ++taken) {
      tcp::socket more(impl->strand);
      boost::system::error_code more_ec;
      impl->acceptor.accept(more, more_ec);  // the acceptor is non-blocking: would_block ends it
      if (more_ec) break;
      start_session(impl, std::move(more));
    }
  }
}

}  // namespace

Awaitable<Result<void>> ProxyServer::serve() {
  // The loop runs on the acceptor's strand, where stop() closes it.
  auto loop = asio::co_spawn(impl_->acceptor.get_executor(), accept_loop(impl_), asio::use_awaitable);
  co_return co_await std::move(loop);
}

void ProxyServer::stop() {
  if (!impl_) return;
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
  });
}

Awaitable<void> codex_proxy_server_task(ProxyOptions options) {
  auto ex = co_await asio::this_coro::executor;
  auto bound = ProxyServer::bind(ex, options);
  // Another program (or an instance still shutting down) may hold the port: try again, with a
  // longer pause each time, so that the proxy comes up once the port is free.
  auto pause = std::max(options.bind_retry_first, std::chrono::milliseconds(1));
  for (unsigned attempt = 1; !bound; ++attempt) {
    log::errorf(kTaskTarget, "[CodexProxy] server task failed: {}; try {} of the bind, next in {} ms", bound.error(),
                attempt, pause.count());
    asio::steady_timer wait(ex, pause);
    auto waited = wait.async_wait(kTuple);
    co_await std::move(waited);
    pause = std::min(pause * 2, std::max(options.bind_retry_longest, pause));
    bound = ProxyServer::bind(ex, options);
  }
  auto server = std::move(*bound);
  log::infof(kServerTarget, "[CodexProxy] listening on 127.0.0.1:{}", server->port());
  auto serving = server->serve();
  Result<void> served = co_await std::move(serving);
  if (served) log::info(kTaskTarget, "[CodexProxy] server task exited cleanly");
  else log::errorf(kTaskTarget, "[CodexProxy] server task failed: serve failed: {}", served.error());
}

void start_codex_proxy(asio::any_io_executor ex, ProxyOptions options) {
  asio::co_spawn(ex, codex_proxy_server_task(options), LogEscapes{"Server task"});
}

void start_codex_proxy_on_own_loop(unsigned threads, ProxyOptions options) {
  // Never stopped: the proxy lives until the process ends, like the run time's tasks.
  static auto* loop = new Runtime(std::max(1u, threads), 1);
  start_codex_proxy(loop->executor(), options);
}

}  // namespace vantreel::services::codex_proxy::server
