#include "utils/platform/tcp.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "utils/platform/win_text.hpp"

namespace vantreel::platform {

namespace {

// Winsock is started once for the process and left running.
bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30));
}

ConnectError from_wsa(int err) {
  ConnectFailure kind = ConnectFailure::Other;
  if (err == WSAECONNREFUSED) kind = ConnectFailure::Refused;
  if (err == WSAETIMEDOUT) kind = ConnectFailure::TimedOut;
  if (err == WSAEACCES) kind = ConnectFailure::AccessDenied;
  return {kind, err, system_error_text(static_cast<DWORD>(err))};
}

bool set_blocking(SOCKET s, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ::ioctlsocket(s, FIONBIO, &non_blocking) == 0;
}

// 0 when connected, else the WSA code.
int connect_one(SOCKET s, const ADDRINFOW* a, std::chrono::steady_clock::time_point deadline) {
  if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) return 0;
  int err = ::WSAGetLastError();
  if (err != WSAEWOULDBLOCK) return err;
  WSAPOLLFD p{s, POLLWRNORM, 0};
  int n = ::WSAPoll(&p, 1, remaining_ms(deadline));
  if (n == 0) return WSAETIMEDOUT;
  if (n < 0) return ::WSAGetLastError();
  int so = 0;
  int len = sizeof so;
  ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so), &len);
  if (so == 0 && (p.revents & (POLLERR | POLLHUP))) so = WSAECONNREFUSED;
  return so;
}

}  // namespace

NativeSocket open_socket(int family, int type, int protocol) {
  if (!winsock_ready()) return kNoSocket;
  SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<NativeSocket>(s);
}

ConnectResult connect_tcp(const std::string& host, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
  ConnectResult out;
  if (!winsock_ready()) {
    out.error = from_wsa(WSASYSNOTREADY);
    return out;
  }
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  std::wstring wide_host = utf8_to_wide(host);
  std::wstring service = std::to_wstring(port);
  if (int rc = ::GetAddrInfoW(wide_host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    out.error = {ConnectFailure::HostNotFound, 0, system_error_text(static_cast<DWORD>(rc))};
    return out;
  }
  int last = WSAETIMEDOUT;
  for (const ADDRINFOW* a = found; a; a = a->ai_next) {
    // Not inherited by child processes.
    SOCKET s = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      last = ::WSAGetLastError();
      continue;
    }
    set_blocking(s, false);
    if (int err = connect_one(s, a, deadline); err != 0) {
      last = err;
      ::closesocket(s);
      if (remaining_ms(deadline) == 0) break;
      continue;
    }
    set_blocking(s, true);
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    ::FreeAddrInfoW(found);
    out.ok = true;
    out.socket = static_cast<NativeSocket>(s);
    return out;
  }
  ::FreeAddrInfoW(found);
  out.error = from_wsa(last);
  return out;
}

short socket_readable_events() { return POLLIN; }

void close_socket(NativeSocket socket) {
  if (socket != kNoSocket) ::closesocket(static_cast<SOCKET>(socket));
}

// A datagram socket on 127.0.0.1 that notify() sends a byte to from a second socket connected
// to it: pollable like any socket, and nothing leaves the machine.
WakeSignal::WakeSignal() {
  if (!winsock_ready()) return;
  SOCKET reader = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  SOCKET writer = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  bool ok = reader != INVALID_SOCKET && writer != INVALID_SOCKET &&
            ::bind(reader, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(reader, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            ::connect(writer, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && set_blocking(reader, false) &&
            set_blocking(writer, false);
  if (!ok) {
    if (reader != INVALID_SOCKET) ::closesocket(reader);
    if (writer != INVALID_SOCKET) ::closesocket(writer);
    return;
  }
  read_fd_ = static_cast<NativeSocket>(reader);
  write_fd_ = static_cast<NativeSocket>(writer);
}

WakeSignal::~WakeSignal() {
  close_socket(read_fd_);
  close_socket(write_fd_);
}

void WakeSignal::notify() {
  char c = 1;
  ::send(static_cast<SOCKET>(write_fd_), &c, 1, 0);  // a full buffer is already readable
}

void WakeSignal::drain() {
  char buf[64];
  while (::recv(static_cast<SOCKET>(read_fd_), buf, sizeof buf, 0) > 0) {
  }
}

void WakeSignal::wait(int timeout_ms) {
  WSAPOLLFD p{static_cast<SOCKET>(read_fd_), POLLRDNORM, 0};
  ::WSAPoll(&p, 1, timeout_ms);
  drain();
}

}  // namespace vantreel::platform
