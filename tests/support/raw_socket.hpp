#pragma once
// Plain TCP on loopback for tests that need exact bytes: a client that writes what it is given and
// reads what comes back, and a sink server that records every byte each connection sends. POSIX
// sockets, or Winsock on Windows through the few names below.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantreel::testing {

#ifdef _WIN32
using RawFd = SOCKET;
constexpr RawFd kNoRawFd = INVALID_SOCKET;
constexpr int kRawSendFlags = 0;
constexpr int kShutWrite = SD_SEND;
constexpr int kShutBoth = SD_BOTH;
constexpr int kRawCloexec = 0;
inline void close_raw(RawFd fd) { ::closesocket(fd); }
inline int poll_raw(pollfd* p, int timeout_ms) { return ::WSAPoll(p, 1, timeout_ms); }
inline RawFd accept_raw(RawFd fd) { return ::accept(fd, nullptr, nullptr); }
// Winsock is started once for the test program.
inline void start_sockets() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
#else
using RawFd = int;
constexpr RawFd kNoRawFd = -1;
constexpr int kRawSendFlags = MSG_NOSIGNAL;
constexpr int kShutWrite = SHUT_WR;
constexpr int kShutBoth = SHUT_RDWR;
constexpr int kRawCloexec = SOCK_CLOEXEC;
inline void close_raw(RawFd fd) { ::close(fd); }
inline int poll_raw(pollfd* p, int timeout_ms) { return ::poll(p, 1, timeout_ms); }
inline RawFd accept_raw(RawFd fd) { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
inline void start_sockets() {}
#endif

inline sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// A socket listening on an ephemeral loopback port; the port in `port`.
inline RawFd listen_loopback(std::uint16_t& port, int backlog = 64) {
  start_sockets();
  RawFd fd = ::socket(AF_INET, SOCK_STREAM | kRawCloexec, 0);
  auto addr = loopback_address(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, backlog);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_((start_sockets(), ::socket(AF_INET, SOCK_STREAM | kRawCloexec, 0))) {
    auto addr = loopback_address(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // False when the peer has closed or reset the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      auto n = ::send(fd_, bytes.data(), static_cast<int>(bytes.size()), kRawSendFlags);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void shutdown_write() { ::shutdown(fd_, kShutWrite); }
  void close() {
    if (fd_ != kNoRawFd) close_raw(fd_);
    fd_ = kNoRawFd;
  }

  // Reads until the peer closes (true) or `bound` passes (false). What came is in received().
  bool read_to_end(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return read_while([] { return true; }, bound);
  }
  // Reads until what was received holds `needle` (true), or the end or `bound` (false).
  bool read_until(std::string_view needle, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    if (received_.find(needle) != std::string::npos) return true;
    read_while([&] { return received_.find(needle) == std::string::npos; }, bound);
    return received_.find(needle) != std::string::npos;
  }
  const std::string& received() const { return received_; }
  bool ended() const { return ended_; }

 private:
  template <class More>
  bool read_while(More more, std::chrono::milliseconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    char buf[65536];
    while (!ended_ && more()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll_raw(&p, static_cast<int>(left.count())) <= 0) continue;
      auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        ended_ = true;
        break;
      }
      received_.append(buf, static_cast<std::size_t>(n));
    }
    return ended_;
  }

  RawFd fd_;
  bool connected_ = false;
  bool ended_ = false;
  std::string received_;
};

// Accepts connections on an ephemeral loopback port and records each one's bytes until its peer
// closes its sending side; then it closes the connection. Answers nothing.
class RawSink {
 public:
  RawSink() : fd_(listen_loopback(port_)) {
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~RawSink() {
    stopping_ = true;
    ::shutdown(fd_, kShutBoth);
    close_raw(fd_);
    acceptor_.join();
    for (auto& t : readers_) t.join();
  }

  std::uint16_t port() const { return port_; }
  std::size_t connections() const {
    std::lock_guard lock(mu_);
    return conns_.size();
  }
  // The bytes of connection `i` so far.
  std::string bytes(std::size_t i) const {
    std::lock_guard lock(mu_);
    return i < conns_.size() ? conns_[i]->data : std::string();
  }
  // Waits until connection `i` has sent at least `n` bytes (or ended, with `ended`).
  bool wait_bytes(std::size_t i, std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return i < conns_.size() && conns_[i]->data.size() >= n; });
  }
  bool wait_ended(std::size_t i, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return i < conns_.size() && conns_[i]->ended; });
  }

 private:
  struct Conn {
    RawFd fd;
    std::string data;
    bool ended = false;
  };
  // Waits in short polls, so that the destructor's stop is seen even where closing the socket
  // does not wake an accept blocked in another thread.
  void accept_loop() {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll_raw(&p, 100) <= 0) continue;
      if (stopping_) return;
      RawFd c = accept_raw(fd_);
      if (c == kNoRawFd) return;
      auto conn = std::make_shared<Conn>(Conn{c});
      {
        std::lock_guard lock(mu_);
        conns_.push_back(conn);
      }
      readers_.emplace_back([this, conn] { read(conn); });
    }
  }
  void read(std::shared_ptr<Conn> conn) {
    char buf[65536];
    while (true) {
      pollfd p{conn->fd, POLLIN, 0};
      int r = poll_raw(&p, 100);
      if (stopping_) break;
      if (r <= 0) continue;
      auto n = ::recv(conn->fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      std::lock_guard lock(mu_);
      conn->data.append(buf, static_cast<std::size_t>(n));
      cv_.notify_all();
    }
    close_raw(conn->fd);
    std::lock_guard lock(mu_);
    conn->ended = true;
    cv_.notify_all();
  }

  std::uint16_t port_ = 0;  // before fd_: listening sets it
  RawFd fd_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::thread acceptor_;
  std::vector<std::thread> readers_;
};

}  // namespace vantreel::testing
