// The unified local proxy against loopback stand-ins for llama-server, each figure against a
// baseline measured in the same run.
//
// BM_Pipe1GiB: one answer of 1 GiB read directly from a raw source server, through a bare splice
// relay built here (the fastest a user-space relay gets: no parsing, the kernel moves the bytes)
// and through the proxy's pipe, in turn; reported: the three throughputs and the ratios piped /
// direct, relay / direct and piped / relay (the proxy's goal: at least 0.95 of the relay).
// BM_AnthropicStream200: a Chat stream of 200 chunks read directly from a scripted server, and the
// same stream re-encoded by the Anthropic route, alternately; reported: both medians and what the
// proxy adds to the median.
// BM_PreflightUnderSlowFlood: a preflight answered by the proxy itself, timed with no other
// connection open and then while 1,000 sockets hold unfinished heads, alternately; reported:
// both medians and their ratio (flooded / quiet).
//
// The proxy runs on its own two-thread loop, as in the program.
#include "services/local_llm/unified_proxy.hpp"
#include "support/closed_port.hpp"
#include "support/llm_streams.hpp"
#include "support/raw_socket.hpp"
#include "support/scripted_http_server.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace vantreel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kGiB = 1024ull * 1024 * 1024;

// A loopback listener on a thread of its own that hands each connection, one at a time, to
// `handle` and closes it afterwards.
class LoopbackAcceptor {
 public:
  explicit LoopbackAcceptor(std::function<void(int)> handle)
      : handle_(std::move(handle)), fd_(testing::listen_loopback(port_)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackAcceptor() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (true) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      handle_(c);
      ::close(c);
    }
  }
  std::function<void(int)> handle_;
  std::uint16_t port_ = 0;  // before fd_: listening sets it
  int fd_;
  std::thread thread_;
};

// The request head as the client sent it (less when the client stops first).
std::string read_head(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  return head;
}

// Answers each connection with a head and `size` bytes, then closes.
class BulkSource {
 public:
  explicit BulkSource(std::size_t size) : size_(size), acceptor_([this](int c) { answer(c); }) {}
  std::uint16_t port() const { return acceptor_.port(); }

 private:
  void answer(int c) const {
    read_head(c);
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size_) + "\r\n\r\n";
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    std::size_t sent = 0;
    while (sent < size_) {
      ssize_t n = ::send(c, block_.data(), std::min(block_.size(), size_ - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  std::size_t size_;
  std::vector<char> block_ = std::vector<char>(256 * 1024, 'x');
  LoopbackAcceptor acceptor_;  // last: its thread uses the members above
};

// The bare relay: for each connection, the request as the client sent it goes upstream, and the
// answer comes back through a pipe with splice until upstream closes. One connection at a time.
class SpliceRelay {
 public:
  explicit SpliceRelay(std::uint16_t upstream) : upstream_(upstream), acceptor_([this](int c) { relay(c); }) {}
  std::uint16_t port() const { return acceptor_.port(); }

 private:
  void relay(int client) const {
    int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto addr = testing::loopback_address(upstream_);
    if (::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(up);
      return;
    }
    std::string head = read_head(client);
    ::send(up, head.data(), head.size(), MSG_NOSIGNAL);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      ::close(up);
      return;
    }
    ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
    while (true) {
      ssize_t in = ::splice(up, nullptr, pipe_fds[1], nullptr, 1 << 20, SPLICE_F_MOVE);
      if (in <= 0) break;
      for (ssize_t left = in; left > 0;) {
        ssize_t out = ::splice(pipe_fds[0], nullptr, client, nullptr, static_cast<std::size_t>(left), SPLICE_F_MOVE);
        if (out <= 0) {
          in = -1;
          break;
        }
        left -= out;
      }
      if (in < 0) break;
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::close(up);
  }
  std::uint16_t upstream_;
  LoopbackAcceptor acceptor_;  // last: its thread uses the members above
};

// Reads everything until the peer closes; the byte count.
std::size_t drain(std::uint16_t port, std::string_view request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto addr = testing::loopback_address(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::vector<char> buf(256 * 1024);
  std::size_t total = 0;
  while (true) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return total;
}

// A proxy in front of `internal_port` on a loop of its own, stopped on destruction.
class Proxy {
 public:
  explicit Proxy(std::uint16_t internal_port) : rt_(2, 1), port_(testing::closed_loopback_port()) {
    auto [tx, rx] = make_watch_channel(false);
    tx_.emplace(std::move(tx));
    services::local_llm::UnifiedProxyOptions o;
    o.start_delay = 0ms;
    services::local_llm::spawn_unified_proxy(rt_.executor(), nullptr, port_, internal_port, rx, o);
    while (!testing::loopback_port_accepts(port_)) std::this_thread::sleep_for(1ms);
  }
  ~Proxy() {
    tx_->send(true);
    std::this_thread::sleep_for(20ms);
    rt_.stop();
    rt_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  Runtime rt_;
  std::uint16_t port_;
  std::optional<WatchSender<bool>> tx_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_Pipe1GiB(benchmark::State& state) {
  BulkSource source(kGiB);
  SpliceRelay relay(source.port());
  Proxy proxy(source.port());
  const std::string request = "GET /v1/blob HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<double> direct, relayed, piped;
  for (auto _ : state) {
    for (auto* way : {&direct, &relayed, &piped}) {
      std::uint16_t port = way == &direct ? source.port() : way == &relayed ? relay.port() : proxy.port();
      auto t0 = Clock::now();
      std::size_t n = drain(port, request);
      double s = std::chrono::duration<double>(Clock::now() - t0).count();
      if (n < kGiB) state.SkipWithError("short read");
      way->push_back(static_cast<double>(n) / s / 1e9);
    }
  }
  state.counters["direct_GBps"] = median(direct);
  state.counters["relay_GBps"] = median(relayed);
  state.counters["piped_GBps"] = median(piped);
  state.counters["piped_over_direct"] = median(piped) / median(direct);
  state.counters["relay_over_direct"] = median(relayed) / median(direct);
  state.counters["piped_over_relay"] = median(piped) / median(relayed);
}
BENCHMARK(BM_Pipe1GiB)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AnthropicStream200(benchmark::State& state) {
  std::vector<std::string> pieces;
  for (int i = 0; i < 200; ++i) pieces.push_back("t" + std::to_string(i) + " ");
  auto chunks = testing::llm::chat_stream(pieces);
  testing::ScriptedHttpServer llama;
  llama.set_fallback([&](const testing::RecordedRequest&) {
    auto r = testing::ScriptedReply::sse(chunks);
    r.close = true;  // both readers read to the close
    return r;
  });
  Proxy proxy(llama.port());
  const std::string chat = R"({"model":"m","stream":true,"messages":[{"role":"user","content":"hi"}]})";
  const std::string messages = R"({"model":"m","max_tokens":64,"stream":true,"messages":[{"role":"user","content":"hi"}]})";
  auto post = [](std::string_view path, const std::string& body) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  };
  const std::string direct_req = post("/v1/chat/completions", chat);
  const std::string proxied_req = post("/anthropic/v1/messages", messages);
  std::vector<double> direct, proxied;
  for (auto _ : state) {
    for (bool through : {false, true}) {
      auto t0 = Clock::now();
      std::size_t n = drain(through ? proxy.port() : llama.port(), through ? proxied_req : direct_req);
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (n == 0) state.SkipWithError("no answer");
      (through ? proxied : direct).push_back(ms);
    }
  }
  state.counters["direct_median_ms"] = median(direct);
  state.counters["proxied_median_ms"] = median(proxied);
  state.counters["added_median_ms"] = median(proxied) - median(direct);
}
BENCHMARK(BM_AnthropicStream200)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreflightUnderSlowFlood(benchmark::State& state) {
  testing::RawSink sink;
  Proxy proxy(sink.port());
  const std::string preflight = "OPTIONS /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::vector<double> quiet, flooded;
  for (auto _ : state) {
    for (bool flood_on : {false, true}) {
      std::vector<std::unique_ptr<testing::RawClient>> flood;
      if (flood_on)
        for (int i = 0; i < 1000; ++i) {
          flood.push_back(std::make_unique<testing::RawClient>(proxy.port()));
          flood.back()->send("GET /v1/models HTTP/1.1\r\nX-Slow: ");
        }
      auto t0 = Clock::now();
      std::size_t n = drain(proxy.port(), preflight);
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (n == 0) state.SkipWithError("no answer");
      (flood_on ? flooded : quiet).push_back(ms);
    }
  }
  state.counters["quiet_median_ms"] = median(quiet);
  state.counters["flooded_median_ms"] = median(flooded);
  state.counters["flooded_over_quiet"] = median(flooded) / median(quiet);
}
BENCHMARK(BM_PreflightUnderSlowFlood)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
