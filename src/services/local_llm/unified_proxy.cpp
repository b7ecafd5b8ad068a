#include "services/local_llm/unified_proxy.hpp"

#include "services/local_llm/answer_head.hpp"
#include "services/local_llm/anthropic_route.hpp"
#include "services/local_llm/request_head.hpp"
#include "services/local_llm/server_output.hpp"
#include "services/local_llm/server_state.hpp"
#include "utils/http_head.hpp"
#include "utils/log.hpp"
#include "utils/loopback_listen.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#ifdef __linux__
#include <fcntl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <list>
#include <mutex>
#include <variant>
#include <memory>
#include <vector>

namespace vantreel::services::local_llm {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kProxyTarget = "vantreel_core::services::local_llm::proxy";
constexpr std::string_view kServerTarget = "vantreel_core::services::local_llm::server";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kHeadReadBytes = 4096;
constexpr std::size_t kPipeBufferBytes = 64 * 1024;
constexpr std::size_t kKernelPipeBytes = 1024 * 1024;
constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A connection still waiting for its head, as the others see it: dropping it cuts its wait
// short. `listed` is guarded by the shared mutex; the rest is touched on the connection's strand.
struct WaitingHead {
  asio::any_io_executor strand;
  asio::steady_timer* deadline = nullptr;  // the connection's head timer while it waits
  bool listed = true;                      // still in the waiting list
  bool waiting = true;                     // false once the head phase is over
  bool dropped = false;
};

struct ProxyShared {
  UnifiedProxyOptions options;
  std::uint16_t internal_port = 0;
  std::atomic<std::size_t> connections{0};  // past their head, served
  std::mutex waiting_mutex;
  std::list<std::shared_ptr<WaitingHead>> waiting;  // oldest first
};

// Counts a served connection for as long as its task lives.
struct ConnectionSlot {
  std::shared_ptr<ProxyShared> shared;
  bool counted = false;
  ~ConnectionSlot() {
    if (counted) shared->connections.fetch_sub(1);
  }
};

// Makes room for one more waiting head, dropping the oldest at the cap: slow senders hold no
// more than the cap, and a client that sends its head at once always gets in.
std::list<std::shared_ptr<WaitingHead>>::iterator enter_head_phase(ProxyShared& shared, std::shared_ptr<WaitingHead> me) {
  std::shared_ptr<WaitingHead> oldest;
  std::list<std::shared_ptr<WaitingHead>>::iterator at;
  {
    std::lock_guard lock(shared.waiting_mutex);
    if (shared.waiting.size() >= shared.options.max_waiting_heads && !shared.waiting.empty()) {
      oldest = std::move(shared.waiting.front());
      shared.waiting.pop_front();
      oldest->listed = false;
    }
    at = shared.waiting.insert(shared.waiting.end(), std::move(me));
  }
  if (oldest)
    asio::post(oldest->strand, [oldest] {
      if (!oldest->waiting || !oldest->deadline) return;
      oldest->dropped = true;
      oldest->deadline->cancel();  // its read ends as a head that did not come in time
    });
  return at;
}

void leave_head_phase(ProxyShared& shared, WaitingHead& me, std::list<std::shared_ptr<WaitingHead>>::iterator at) {
  me.waiting = false;
  std::lock_guard lock(shared.waiting_mutex);
  if (me.listed) shared.waiting.erase(at);
  me.listed = false;
}

void emit_line(const ProxyEventEmitter& emit, std::string_view line) {
  if (emit) emit(kServerOutputEvent, nlohmann::json(std::string(line)).dump());
}

std::string peer_text(const tcp::endpoint& peer) {
  return fmt::format("{}:{}", peer.address().to_string(), peer.port());
}

// The preflight answer; the origin is echoed only when it may call us.
std::string preflight_reply(const std::optional<std::string>& origin) {
  std::string out = "HTTP/1.1 204 No Content\r\n";
  if (origin) out += fmt::format("Access-Control-Allow-Origin: {}\r\nVary: Origin\r\n", *origin);
  out += "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nAccess-Control-Allow-Headers: *\r\nContent-Length: 0\r\n"
         "Connection: close\r\n\r\n";
  return out;
}

// llama-server could not be reached: the answer names the cause, in llama-server's own error form.
std::string unavailable_reply(std::string_view why, const std::optional<std::string>& origin) {
  std::string body = nlohmann::json{{"error", {{"code", 503}, {"message", why}, {"type", "unavailable_error"}}}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n";
  if (origin) out += fmt::format("Access-Control-Allow-Origin: {}\r\nVary: Origin\r\n", *origin);
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body.size());
  return out + body;
}

Awaitable<void> write_ignoring(tcp::socket& s, std::string_view bytes) {
  auto op = asio::async_write(s, asio::buffer(bytes), kTuple);
  co_await std::move(op);
}

class Connection {
 public:
  Connection(std::shared_ptr<ProxyShared> shared, tcp::socket client)
      : shared_(std::move(shared)), opts_(shared_->options), client_(std::move(client)), timer_(client_.get_executor()) {}

  Awaitable<Result<void>> serve(ConnectionSlot& slot, std::string_view peer) {
    auto head = read_request_in_turn();
    Result<bool> got = co_await std::move(head);
    if (!got) co_return make_error(got.error());
    if (!*got) co_return Result<void>();
    if (shared_->connections.fetch_add(1) >= opts_.max_connections) {
      shared_->connections.fetch_sub(1);
      log::warnf(kProxyTarget, "[Proxy] Connection limit of {} reached, closing {}", opts_.max_connections, peer);
      co_return Result<void>();
    }
    slot.counted = true;
    auto dispatch = dispatch_request();
    co_return co_await std::move(dispatch);
  }

 private:
  // One read from the client within the head deadline; 0 bytes at the end of its stream.
  Awaitable<std::pair<boost::system::error_code, std::size_t>> read_before_deadline(asio::mutable_buffer into) {
    auto both = (client_.async_read_some(into, kTuple) || timer_.async_wait(kTuple));
    auto r = co_await std::move(both);
    if (r.index() == 1) co_return std::pair{boost::system::error_code(asio::error::timed_out), std::size_t{0}};
    auto [ec, n] = std::get<0>(r);
    co_return std::pair{ec, n};
  }

  // read_request among the waiting heads, which may drop this one (the oldest) when full.
  Awaitable<Result<bool>> read_request_in_turn() {
    auto me = std::make_shared<WaitingHead>();
    me->strand = client_.get_executor();
    me->deadline = &timer_;
    auto at = enter_head_phase(*shared_, me);
    Result<bool> got = make_error("");
    try {
      auto op = read_request();
      got = co_await std::move(op);
    } catch (...) {
      leave_head_phase(*shared_, *me, at);
      throw;
    }
    leave_head_phase(*shared_, *me, at);
    if (me->dropped && !got) co_return make_error("Request head dropped: too many connections waiting for theirs");
    co_return got;
  }

  // Head and declared body into buffer_. False: the client sent nothing at all.
  Awaitable<Result<bool>> read_request() {
    buffer_.reserve(8192);
    timer_.expires_after(opts_.head_timeout);
    std::array<char, kHeadReadBytes> chunk{};
    HeadEndScanner scanner;
    std::optional<std::size_t> head_end;
    while (!head_end) {
      auto op = read_before_deadline(asio::buffer(chunk));
      auto [ec, n] = co_await std::move(op);
      if (ec == asio::error::eof) {
        client_done_ = true;
        break;
      }
      if (ec == asio::error::timed_out) co_return make_error("Request head timed out");
      if (ec) co_return make_error(fmt::format("Read error: {}", ec.message()));
      buffer_.append(chunk.data(), n);
      head_end = scanner.scan(buffer_);
      if (!head_end && buffer_.size() > opts_.head_limit) co_return make_error("Request headers too large");
    }
    if (buffer_.empty()) co_return false;
    if (!head_end) {
      head_end_ = head_end.value_or(buffer_.size());
      co_return true;
    }
    head_end_ = *head_end;
    std::uint64_t declared = declared_content_length(std::string_view(buffer_).substr(0, head_end_));
    if (declared > opts_.max_body_bytes) co_return make_error("Request body too large");
    std::size_t present = buffer_.size() - head_end_;
    if (declared > present) {
      std::size_t missing = static_cast<std::size_t>(declared) - present;
      std::size_t start = buffer_.size();
      buffer_.resize(start + missing);
      std::size_t got = 0;
      while (got < missing) {
        // A slow body is fine; a silent one is not.
        timer_.expires_after(opts_.head_timeout);
        auto op = read_before_deadline(asio::buffer(buffer_.data() + start + got, missing - got));
        auto [ec, n] = co_await std::move(op);
        got += n;
        if (ec == asio::error::eof) {
          client_done_ = true;
          break;
        }
        if (ec == asio::error::timed_out) {
          buffer_.resize(start + got);
          co_return make_error("Request body timed out");
        }
        if (ec) {
          buffer_.resize(start + got);
          co_return make_error(fmt::format("Read body error: {}", ec.message()));
        }
      }
      buffer_.resize(start + got);
    }
    co_return true;
  }

  Awaitable<Result<void>> dispatch_request() {
    std::string_view head = std::string_view(buffer_).substr(0, head_end_);
    auto line = parse_request_line(buffer_);
    if (!line) {
      auto op = write_ignoring(client_, kBadRequest);
      co_await std::move(op);
      co_return Result<void>();
    }
    log::infof(kProxyTarget, "[Proxy] {} {} → forwarding to :{}", line->method, line->path, shared_->internal_port);
    // A head that we and llama-server could frame differently (RFC 9112 sections 3.2, 5.2, 6.1).
    if (auto fault = http_head::ambiguous_framing(head)) {
      log::warnf(kProxyTarget, "[Proxy] Refused {} {}: {}", line->method, line->path, *fault);
      auto op = write_ignoring(client_, kBadRequest);
      co_await std::move(op);
      co_return Result<void>();
    }

    // Browsers reach us only from our own page or a loopback page; a foreign Host is a rebinding.
    auto origin = head_header(head, "origin");
    auto host = head_header(head, "host");
    if ((origin && !origin_allowed(*origin)) || (host && !host_allowed(*host))) {
      log::warnf(kProxyTarget, "[Proxy] Refused {} {} (Origin {}, Host {})", line->method, line->path,
                 origin.value_or("-"), host.value_or("-"));
      auto op = write_ignoring(client_, kForbidden);
      co_await std::move(op);
      co_return Result<void>();
    }

    if (line->method == "OPTIONS") {
      std::string reply = preflight_reply(origin);
      auto op = write_ignoring(client_, reply);
      co_await std::move(op);
      co_return Result<void>();
    }
    if (line->path.starts_with("/anthropic")) {
      AnthropicRouteOptions route{opts_.upstream_timeout, opts_.sleep, origin, opts_.upstream_key, opts_.server};
      auto op = handle_anthropic_request(client_, std::move(buffer_), shared_->internal_port, std::move(route));
      co_return co_await std::move(op);
    }
    origin_ = origin;
    auto op = pipe();
    co_return co_await std::move(op);
  }

  // llama-server's direction: the answer's head is made to say that the connection closes, then
  // the rest goes on as it comes.
  Awaitable<void> answer_copy(tcp::socket& from, tcp::socket& to) {
    AnswerHeadCloser closer;
    std::vector<char> buf(kHeadReadBytes);
    std::string out;
    while (!closer.done()) {
      auto rd = from.async_read_some(asio::buffer(buf), kTuple);
      auto [ec, n] = co_await std::move(rd);
      out.clear();
      if (ec == asio::error::eof) {
        closer.flush(out);
        auto wr = asio::async_write(to, asio::buffer(out), asio::use_awaitable);
        co_await std::move(wr);
        boost::system::error_code ignored;
        to.shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
      if (ec) throw boost::system::system_error(ec);
      last_activity_ = std::chrono::steady_clock::now();
      closer.feed(std::string_view(buf.data(), n), out);
      if (out.empty()) continue;
      auto wr = asio::async_write(to, asio::buffer(out), asio::use_awaitable);
      co_await std::move(wr);
      last_activity_ = std::chrono::steady_clock::now();
    }
    auto rest = copy(from, to);
    co_await std::move(rest);
  }

  // One direction of the pipe; at the end of its source the destination's sending side is shut.
  // On Linux the bytes move through a kernel pipe (splice), never through our memory; elsewhere
  // through a buffer.
  Awaitable<void> copy(tcp::socket& from, tcp::socket& to) {
#ifdef __linux__
    KernelPipe kp;
    if (kp.ok()) {
      auto op = splice_copy(from, to, kp);
      co_await std::move(op);
      co_return;
    }
#endif
    std::vector<char> buf(kPipeBufferBytes);
    while (true) {
      auto rd = from.async_read_some(asio::buffer(buf), kTuple);
      auto [ec, n] = co_await std::move(rd);
      if (ec == asio::error::eof) break;
      if (ec) throw boost::system::system_error(ec);
      last_activity_ = std::chrono::steady_clock::now();
      auto wr = asio::async_write(to, asio::buffer(buf.data(), n), asio::use_awaitable);
      co_await std::move(wr);
      last_activity_ = std::chrono::steady_clock::now();
    }
    boost::system::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
  }

#ifdef __linux__
  struct KernelPipe {
    int fd[2] = {-1, -1};
    KernelPipe() {
      if (::pipe2(fd, O_NONBLOCK | O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
      else ::fcntl(fd[1], F_SETPIPE_SZ, static_cast<int>(kKernelPipeBytes));  // a smaller pipe still works
    }
    ~KernelPipe() {
      for (int f : fd)
        if (f >= 0) ::close(f);
    }
    bool ok() const { return fd[0] >= 0; }
  };

  // Moves what the source has into the kernel pipe and from there to the destination, waiting for
  // the side that holds things up only after it said it would block.
  Awaitable<void> splice_copy(tcp::socket& from, tcp::socket& to, KernelPipe& kp) {
    from.non_blocking(true);
    to.non_blocking(true);
    constexpr unsigned kFlags = SPLICE_F_NONBLOCK | SPLICE_F_MOVE;
    std::size_t in_pipe = 0;
    bool source_done = false;
    while (!source_done || in_pipe > 0) {
      bool moved = false, source_blocked = false;
      if (!source_done) {
        ssize_t n = ::splice(from.native_handle(), nullptr, kp.fd[1], nullptr, kKernelPipeBytes, kFlags);
        if (n > 0) {
          in_pipe += static_cast<std::size_t>(n);
          moved = true;
        } else if (n == 0) {
          source_done = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
          source_blocked = true;  // nothing to read, or the pipe is full
        } else if (errno != EINTR) {
          throw boost::system::system_error(errno, boost::system::system_category());
        }
      }
      bool dest_blocked = false;
      if (in_pipe > 0) {
        ssize_t n = ::splice(kp.fd[0], nullptr, to.native_handle(), nullptr, in_pipe, kFlags);
        if (n > 0) {
          in_pipe -= static_cast<std::size_t>(n);
          moved = true;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          dest_blocked = true;
        } else if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) {
          throw PeerGone{};  // the reader left: this connection is over, nothing else
        } else if (n < 0 && errno != EINTR) {
          throw boost::system::system_error(errno, boost::system::system_category());
        }
      }
      if (moved) {
        last_activity_ = std::chrono::steady_clock::now();
        continue;
      }
      if (dest_blocked) {
        auto op = to.async_wait(tcp::socket::wait_write, asio::use_awaitable);
        co_await std::move(op);
      } else if (source_blocked) {
        auto op = from.async_wait(tcp::socket::wait_read, asio::use_awaitable);
        co_await std::move(op);
      }
    }
    boost::system::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
  }
#endif

  struct ScreenStop {
    RequestScreen::State state;
  };
  // One side closed while bytes were still on their way to it.
  struct PeerGone {};

  static Error screen_error(const RequestScreen& screen, RequestScreen::State state) {
    switch (state) {
      case RequestScreen::State::Refused:
        return make_error(fmt::format("Refused a later request on a piped connection (Origin {}, Host {})",
                                      screen.refused_origin().empty() ? "-" : screen.refused_origin(),
                                      screen.refused_host().empty() ? "-" : screen.refused_host()));
      case RequestScreen::State::TooLarge: return make_error("Request headers too large");
      default: return make_error("Malformed request on a piped connection");
    }
  }

  // The client's direction of the pipe: every request that follows the first passes the same
  // check before llama-server sees it; a refused one ends the connection.
  Awaitable<void> screened_copy(tcp::socket& from, tcp::socket& to, RequestScreen& screen) {
    std::vector<char> buf(kPipeBufferBytes);
    std::string out;
    while (true) {
      auto rd = from.async_read_some(asio::buffer(buf), kTuple);
      auto [ec, n] = co_await std::move(rd);
      if (ec == asio::error::eof) {
        out.clear();
        screen.flush(out);  // an unfinished head: no request, llama-server sees it end
        auto wr = asio::async_write(to, asio::buffer(out), asio::use_awaitable);
        co_await std::move(wr);
        break;
      }
      if (ec) throw boost::system::system_error(ec);
      last_activity_ = std::chrono::steady_clock::now();
      out.clear();
      auto state = screen.feed(std::string_view(buf.data(), n), out);
      if (!out.empty()) {
        auto wr = asio::async_write(to, asio::buffer(out), asio::use_awaitable);
        co_await std::move(wr);
        last_activity_ = std::chrono::steady_clock::now();
      }
      if (state != RequestScreen::State::Open) throw ScreenStop{state};
    }
    boost::system::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
  }

  // Completes when neither direction has moved a byte for the idle limit.
  Awaitable<void> idle_watch() {
    while (true) {
      timer_.expires_at(last_activity_ + opts_.idle_pipe_timeout);
      auto op = timer_.async_wait(kTuple);
      auto [ec] = co_await std::move(op);
      if (ec == asio::error::operation_aborted) co_return;  // the pipe ended first
      if (std::chrono::steady_clock::now() - last_activity_ >= opts_.idle_pipe_timeout) co_return;
    }
  }

  Awaitable<Result<void>> pipe() {
    tcp::socket upstream(client_.get_executor());
    tcp::endpoint target(asio::ip::make_address_v4("127.0.0.1"), shared_->internal_port);
    auto conn = upstream.async_connect(target, kTuple);
    auto [cec] = co_await std::move(conn);
    if (cec) {
      std::string why = unreachable_cause(opts_.server.get(), cec.message());
      log::warnf(kProxyTarget, "[Proxy] {}", why);
      std::string reply = unavailable_reply(why, origin_);
      auto op = write_ignoring(client_, reply);
      co_await std::move(op);
      co_return Result<void>();
    }
    // The request read so far is checked already; bytes after it may begin another one.
    RequestScreen screen(opts_.head_limit);
    std::string first;
    std::string head(std::string_view(buffer_).substr(0, head_end_));
    if (!opts_.upstream_key.empty() && head.ends_with("\r\n\r\n")) head = with_upstream_key(head, opts_.upstream_key);
    auto verdict = screen.pass_checked(head, std::string_view(buffer_).substr(head_end_), first);
    if (client_done_) screen.flush(first);
    std::string().swap(buffer_);
    auto wr = asio::async_write(upstream, asio::buffer(first), kTuple);
    auto [wec, wn] = co_await std::move(wr);
    if (wec) co_return make_error(fmt::format("Write to target: {}", wec.message()));
    if (verdict != RequestScreen::State::Open) co_return screen_error(screen, verdict);

    last_activity_ = std::chrono::steady_clock::now();
    auto both = (both_directions(upstream, screen) || idle_watch());
    auto r = co_await std::move(both);
    if (r.index() == 1) {
      log::infof(kProxyTarget, "[Proxy] Closing a pipe idle for {} ms", opts_.idle_pipe_timeout.count());
      co_return Result<void>();
    }
    co_return std::move(std::get<0>(r));
  }

  // The client's direction, then (after the client's end) a wait that only the answer's end
  // cancels: a client may close its sending side and still wait for the answer.
  Awaitable<void> client_direction(tcp::socket& upstream, RequestScreen& screen) {
    auto copy_op = screened_copy(client_, upstream, screen);
    co_await std::move(copy_op);
    asio::steady_timer forever(client_.get_executor(), std::chrono::steady_clock::time_point::max());
    auto wait = forever.async_wait(asio::use_awaitable);
    co_await std::move(wait);
  }

  // Both directions until llama-server has ended its answer (every head it got asked it to close
  // the connection after answering); the first failure stops both and is the answer.
  Awaitable<Result<void>> both_directions(tcp::socket& upstream, RequestScreen& screen) {
    std::exception_ptr failure;
    try {
      if (client_done_) {
        boost::system::error_code ignored;
        upstream.shutdown(tcp::socket::shutdown_send, ignored);
        auto one = answer_copy(upstream, client_);
        co_await std::move(one);
      } else {
        auto two = (client_direction(upstream, screen) || answer_copy(upstream, client_));
        co_await std::move(two);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return Result<void>();
    co_return pipe_failure(screen, failure);
  }

  // How the pipe stopped (when both directions failed, the first failure): a side that left
  // (a broken pipe, a reset) ends the connection like its normal end.
  static Result<void> pipe_failure(const RequestScreen& screen, std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const asio::multiple_exceptions& many) {
      return pipe_failure(screen, many.first_exception());
    } catch (const ScreenStop& stop) {
      return screen_error(screen, stop.state);
    } catch (const PeerGone&) {
      log::debug(kProxyTarget, "[Proxy] A side left during the pipe");
      return {};
    } catch (const boost::system::system_error& err) {
      if (err.code() == asio::error::broken_pipe || err.code() == asio::error::connection_reset) {
        log::debug(kProxyTarget, "[Proxy] A side left during the pipe");
        return {};
      }
      return make_error(fmt::format("Proxy pipe error: {}", err.code().message()));
    } catch (const std::exception& other) {
      return make_error(fmt::format("Proxy pipe error: {}", other.what()));
    }
  }

  std::shared_ptr<ProxyShared> shared_;
  const UnifiedProxyOptions& opts_;
  tcp::socket client_;
  asio::steady_timer timer_;
  std::string buffer_;
  std::size_t head_end_ = 0;
  std::optional<std::string> origin_;  // the caller's Origin, when it may call us
  // The client has closed its sending side (a socket is never read again after its end).
  bool client_done_ = false;
  std::chrono::steady_clock::time_point last_activity_;
};

Awaitable<void> handle_proxy_connection(std::shared_ptr<ProxyShared> shared, tcp::socket client, tcp::endpoint peer) {
  ConnectionSlot slot{shared};
  log::debug(kProxyTarget, fmt::format("[Proxy] New connection from {}", peer_text(peer)));
  Connection conn(shared, std::move(client));
  auto op = conn.serve(slot, peer_text(peer));
  Result<void> r = co_await std::move(op);
  if (!r) log::warnf(kProxyTarget, "[Proxy] Connection error: {}", r.error());
}

// An exception that escapes a task ends only that task, with a log line.
struct ReportEscape {
  std::string_view what;
  void operator()(std::exception_ptr e) const {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      log::warnf(kProxyTarget, "[Proxy] {} error: {}", what, ex.what());
    }
  }
};

}  // namespace

Awaitable<void> proxy_sleep(const ProxySleeper& sleeper, std::chrono::milliseconds d) {
  if (sleeper) {
    auto op = sleeper(d);
    co_await std::move(op);
    co_return;
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(kTuple);
}

Awaitable<Result<void>> run_unified_proxy(ProxyEventEmitter emit, std::uint16_t port, std::uint16_t internal_port,
                                          WatchReceiver<bool> shutdown, UnifiedProxyOptions options) {
  auto ex = co_await asio::this_coro::executor;
  std::string address = fmt::format("127.0.0.1:{}", port);
  tcp::acceptor acceptor(ex);
  boost::system::error_code ec;
  listen_loopback(acceptor, port, ec);
  if (ec) {
    auto failed = make_error(fmt::format("Failed to bind proxy on {}: {}", address, ec.message()));
    if (options.on_bound) options.on_bound(failed);
    co_return failed;
  }
  log::infof(kProxyTarget, "[Proxy] Unified proxy bound to port {}", port);
  if (options.on_bound) options.on_bound(Result<void>());

  const std::string lines[] = {"Unified Proxy started:", fmt::format("  OpenAI:    http://127.0.0.1:{}/v1", port),
                               fmt::format("  Anthropic: http://127.0.0.1:{}/anthropic", port)};
  for (const auto& l : lines) emit_line(emit, l);
  {
    auto& cell = server_state();
    auto lock = cell.mutex.scoped();
    auto guard = co_await std::move(lock);
    for (const auto& l : lines) push_server_log(cell.state, l);
  }

  auto shared = std::make_shared<ProxyShared>();
  shared->options = std::move(options);
  shared->internal_port = internal_port;
  while (true) {
    auto turn = (acceptor.async_accept(asio::make_strand(ex), kTuple) || shutdown.changed());
    auto r = co_await std::move(turn);
    if (r.index() == 1) {
      bool changed = std::get<1>(r);
      if (!changed) {
        log::info(kProxyTarget, "[Proxy] Shutdown channel closed, stopping proxy");
        break;
      }
      if (shutdown.current()) {
        log::info(kProxyTarget, "[Proxy] Shutdown received, stopping proxy");
        break;
      }
      continue;
    }
    auto [aec, socket] = std::move(std::get<0>(r));
    if (aec) {
      log::warnf(kProxyTarget, "[Proxy] Accept error: {}", aec.message());
      // Out of descriptors and the like repeat at once: give the system a moment.
      auto pause = proxy_sleep({}, 20ms);
      co_await std::move(pause);
      continue;
    }
    boost::system::error_code pec;
    tcp::endpoint peer = socket.remote_endpoint(pec);
    socket.set_option(tcp::no_delay(true), pec);  // events leave as soon as they are written
    if (shared->connections.load() >= shared->options.max_connections) {
      log::warnf(kProxyTarget, "[Proxy] Connection limit of {} reached, closing {}", shared->options.max_connections,
                 peer_text(peer));
      continue;  // the socket closes here
    }
    auto sock_ex = socket.get_executor();
    asio::co_spawn(sock_ex, handle_proxy_connection(shared, std::move(socket), peer), ReportEscape{"Connection"});
  }
  acceptor.close(ec);
  co_return Result<void>();
}

Awaitable<void> unified_proxy_task(ProxyEventEmitter emit, std::uint16_t port, std::uint16_t internal_port,
                                   WatchReceiver<bool> shutdown, UnifiedProxyOptions options) {
  if (options.start_delay.count() > 0) {
    auto wait = proxy_sleep(options.sleep, options.start_delay);
    co_await std::move(wait);
  }
  auto run = run_unified_proxy(emit, port, internal_port, std::move(shutdown), std::move(options));
  Result<void> r = co_await std::move(run);
  if (r) {
    log::info(kServerTarget, "[LocalLLM] Proxy stopped cleanly");
    co_return;
  }
  log::errorf(kServerTarget, "[LocalLLM] Proxy error: {}", r.error());
  emit_line(emit, fmt::format("[ERROR] Proxy failed to start: {}", r.error()));
}

void spawn_unified_proxy(asio::any_io_executor ex, ProxyEventEmitter emit, std::uint16_t port,
                         std::uint16_t internal_port, WatchReceiver<bool> shutdown, UnifiedProxyOptions options) {
  // The accept loop races the channel against the acceptor: both complete on this strand.
  auto strand = asio::make_strand(ex);
  asio::co_spawn(strand, unified_proxy_task(std::move(emit), port, internal_port, std::move(shutdown), std::move(options)),
                 ReportEscape{"Proxy task"});
}

void spawn_unified_proxy(ProxyEventEmitter emit, std::uint16_t port, std::uint16_t internal_port,
                         WatchReceiver<bool> shutdown, UnifiedProxyOptions options) {
  // Never stopped: proxies live until the process ends, like the run time's tasks.
  static auto* loop = new Runtime(2, 1);
  spawn_unified_proxy(loop->executor(), std::move(emit), port, internal_port, std::move(shutdown), std::move(options));
}

}  // namespace vantreel::services::local_llm
