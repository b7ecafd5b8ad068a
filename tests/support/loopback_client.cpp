#include "support/loopback_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace vantreel::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> LoopbackReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (beast::iequals(k, name)) return v;
  return std::nullopt;
}

struct LoopbackStream::Impl {
  asio::io_context io;
  tcp::socket socket{io};
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  int status = 0;
  bool ended = false;
  bool broken = false;

  void set_timeout(std::chrono::milliseconds t) {
#ifdef _WIN32
    // Winsock takes the receive time-out in milliseconds.
    DWORD ms = t.count() > 0 ? static_cast<DWORD>(t.count()) : 1;
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1000;
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
  }

  void open(std::uint16_t port, const LoopbackRequest& request) {
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec) {
      broken = true;
      return;
    }
    http::request<http::string_body> req{http::string_to_verb(request.method), request.target, 11};
    bool has_host = false;
    for (const auto& [k, v] : request.headers) {
      req.insert(k, v);
      has_host = has_host || beast::iequals(k, "host");
    }
    if (!has_host) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    if (request.json) req.set(http::field::content_type, "application/json");
    req.body() = request.body;
    req.prepare_payload();
    http::write(socket, req, ec);
    if (ec) broken = true;
  }

  // One read; false when nothing more can come.
  bool step(std::chrono::steady_clock::time_point deadline) {
    if (broken || ended) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    set_timeout(left);
    beast::error_code ec;
    if (!parser.is_header_done()) {
      http::read_header(socket, buffer, parser, ec);
      if (!ec) status = static_cast<int>(parser.get().result_int());
    } else {
      http::read_some(socket, buffer, parser, ec);
    }
    if (ec) {
      broken = true;
      return false;
    }
    if (parser.is_done()) ended = true;
    return true;
  }
};

LoopbackStream::LoopbackStream(std::uint16_t port, const LoopbackRequest& request) : impl_(std::make_unique<Impl>()) {
  impl_->open(port, request);
}
LoopbackStream::~LoopbackStream() { close(); }

bool LoopbackStream::read_until(std::string_view needle, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (impl_->parser.get().body().find(needle) == std::string::npos)
    if (!impl_->step(deadline)) return impl_->parser.get().body().find(needle) != std::string::npos;
  return true;
}

bool LoopbackStream::read_to_end(std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (impl_->step(deadline)) {
  }
  return impl_->ended;
}

int LoopbackStream::status() const {
  if (!impl_->parser.is_header_done()) impl_->step(std::chrono::steady_clock::now() + std::chrono::seconds(20));
  return impl_->status;
}
LoopbackHeaders LoopbackStream::headers() const {
  LoopbackHeaders out;
  if (!impl_->parser.is_header_done()) return out;
  for (const auto& f : impl_->parser.get()) out.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return out;
}
const std::string& LoopbackStream::body() const { return impl_->parser.get().body(); }
bool LoopbackStream::ended() const { return impl_->ended; }

void LoopbackStream::close() {
  beast::error_code ec;
  if (impl_->socket.is_open()) {
    impl_->socket.shutdown(tcp::socket::shutdown_both, ec);
    impl_->socket.close(ec);
  }
}

LoopbackReply loopback_request(std::uint16_t port, const LoopbackRequest& request, std::chrono::milliseconds bound) {
  LoopbackStream s(port, request);
  LoopbackReply r;
  r.complete = s.read_to_end(bound);
  r.status = s.status();
  r.headers = s.headers();
  r.body = s.body();
  return r;
}

}  // namespace vantreel::testing
