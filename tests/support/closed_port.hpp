#pragma once
// A loopback port with nothing listening on it (bound once to learn a free number, then closed).
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

namespace vantreel::testing {

inline std::uint16_t closed_loopback_port() {
  namespace net = boost::asio;
  net::io_context io;
  net::ip::tcp::acceptor acceptor(io, net::ip::tcp::endpoint(net::ip::address_v4::loopback(), 0));
  auto port = acceptor.local_endpoint().port();
  acceptor.close();
  return port;
}

// Whether something accepts TCP connections on that loopback port.
inline bool loopback_port_accepts(std::uint16_t port) {
  namespace net = boost::asio;
  net::io_context io;
  net::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(net::ip::tcp::endpoint(net::ip::address_v4::loopback(), port), ec);
  return !ec;
}

inline std::string closed_loopback_url() { return "http://127.0.0.1:" + std::to_string(closed_loopback_port()); }

}  // namespace vantreel::testing
