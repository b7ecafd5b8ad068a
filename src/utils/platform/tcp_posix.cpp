#include "utils/platform/tcp.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "utils/fs.hpp"

namespace vantreel::platform {

NativeSocket open_socket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

namespace {

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

ConnectError from_errno(int err) {
  ConnectFailure kind = ConnectFailure::Other;
  if (err == ECONNREFUSED) kind = ConnectFailure::Refused;
  if (err == ETIMEDOUT) kind = ConnectFailure::TimedOut;
  if (err == EACCES || err == EPERM) kind = ConnectFailure::AccessDenied;
  return {kind, err, os_error_text(err)};
}

// 0 when connected, else the errno.
int connect_one(int fd, const addrinfo* a, std::chrono::steady_clock::time_point deadline) {
  if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd p{fd, POLLOUT, 0};
  int n;
  do n = ::poll(&p, 1, remaining_ms(deadline));
  while (n < 0 && errno == EINTR);
  if (n == 0) return ETIMEDOUT;
  if (n < 0) return errno;
  int so = 0;
  socklen_t len = sizeof so;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len);
  return so;
}

}  // namespace

ConnectResult connect_tcp(const std::string& host, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
  ConnectResult out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    out.error = {ConnectFailure::HostNotFound, 0, rc == EAI_SYSTEM ? os_error_text(errno) : ::gai_strerror(rc)};
    return out;
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
  int last = ETIMEDOUT;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    if (int err = connect_one(fd, a, deadline); err != 0) {
      last = err;
      ::close(fd);
      if (remaining_ms(deadline) == 0) break;
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    out.ok = true;
    out.socket = fd;
    return out;
  }
  out.error = from_errno(last);
  return out;
}

short socket_readable_events() { return POLLIN; }

void close_socket(NativeSocket socket) {
  if (socket >= 0) ::close(socket);
}

WakeSignal::WakeSignal() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  }
}

WakeSignal::~WakeSignal() {
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

void WakeSignal::notify() {
  char c = 1;
  [[maybe_unused]] auto n = ::write(write_fd_, &c, 1);  // a full pipe is already readable
}

void WakeSignal::drain() {
  char buf[64];
  while (::read(read_fd_, buf, sizeof buf) > 0) {
  }
}

void WakeSignal::wait(int timeout_ms) {
  pollfd p{read_fd_, POLLIN, 0};
  ::poll(&p, 1, timeout_ms);
  drain();
}

}  // namespace vantreel::platform
