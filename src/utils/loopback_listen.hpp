#pragma once
// Opens, binds and starts listening on 127.0.0.1:port (0: a port the system picks), so that a port
// another socket holds fails the bind on every system. POSIX sets SO_REUSEADDR, which only lets a
// port left in TIME_WAIT by an earlier run be bound again at once; on Windows that option would
// let a second socket bind a port in use, so the port is held exclusively there instead.
#include "utils/runtime.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace vantreel {

inline void listen_loopback(boost::asio::ip::tcp::acceptor& acceptor, std::uint16_t port,
                            boost::system::error_code& ec) {
  namespace asio = boost::asio;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), ec);
#ifdef _WIN32
  if (!ec) acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), ec);
#else
  if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
}

}  // namespace vantreel
