#include "utils/platform/tcp.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <thread>

#include "support/closed_port.hpp"

namespace vantreel::platform {
namespace {

using namespace std::chrono_literals;
namespace net = boost::asio;

TEST(ConnectTcp, ConnectsToAListenerAndNamesARefusal) {
  net::io_context io;
  net::ip::tcp::acceptor acceptor(io, net::ip::tcp::endpoint(net::ip::address_v4::loopback(), 0));
  auto port = acceptor.local_endpoint().port();

  auto deadline = std::chrono::steady_clock::now() + 5s;
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto r = connect_tcp(host, port, deadline);
    ASSERT_TRUE(r.ok) << host << ": " << r.error.text;
    EXPECT_NE(r.socket, kNoSocket);
    net::ip::tcp::socket peer(io);
    acceptor.accept(peer);
    // A blocking socket that carries bytes both ways.
    peer.send(net::buffer("ping", 4));
    char buf[4] = {};
    EXPECT_EQ(::recv(r.socket, buf, sizeof buf, 0), 4) << host;
    close_socket(r.socket);
  }

  auto refused = connect_tcp("127.0.0.1", testing::closed_loopback_port(), deadline);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error.kind, ConnectFailure::Refused) << refused.error.text;
  EXPECT_NE(refused.error.os_errno, 0);
  EXPECT_FALSE(refused.error.text.empty());
}

TEST(WakeSignal, WakesAWaiterFromAnotherThreadAndDrains) {
  WakeSignal wake;
  ASSERT_TRUE(wake.valid());
  auto start = std::chrono::steady_clock::now();
  wake.wait(50);  // nothing sent: the full timeout
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);

  std::thread poker([&] {
    std::this_thread::sleep_for(50ms);
    wake.notify();
  });
  start = std::chrono::steady_clock::now();
  wake.wait(10000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  poker.join();

  // Many notifications drain at once; afterwards a wait sleeps again.
  for (int i = 0; i < 100; ++i) wake.notify();
  wake.drain();
  start = std::chrono::steady_clock::now();
  wake.wait(50);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
}

}  // namespace
}  // namespace vantreel::platform
