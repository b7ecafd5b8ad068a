#pragma once
// Outgoing TCP connections and a wake-up signal for poll loops (the SSH client's I/O threads).
#include <chrono>
#include <cstdint>
#include <string>

#include "utils/result.hpp"

namespace vantreel::platform {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // a SOCKET
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

// Why a connection could not be made, by the kind of the system's error.
enum class ConnectFailure {
  HostNotFound,   // the name did not resolve
  Refused,        // nothing listens there
  TimedOut,       // no answer before the deadline
  AccessDenied,   // a local rule forbids the connection
  Other,          // any other system error
};

struct ConnectError {
  ConnectFailure kind = ConnectFailure::Other;
  int os_errno = 0;      // errno (Windows: the WSA code); 0 for a name that did not resolve
  std::string text;      // the system's description
};

// A connected, blocking TCP socket to the first address of `host` that answers before `deadline`,
// with Nagle's algorithm off (commands are small request-and-answer exchanges). The caller owns
// the socket (close_socket).
struct ConnectResult {
  bool ok = false;
  NativeSocket socket = kNoSocket;
  ConnectError error;
};
ConnectResult connect_tcp(const std::string& host, std::uint16_t port, std::chrono::steady_clock::time_point deadline);
void close_socket(NativeSocket socket);

// A new socket for a library that asks its caller for one (libcurl's open-socket hook), not
// inherited by child processes; kNoSocket on failure.
NativeSocket open_socket(int family, int type, int protocol);

// The poll events that mean "readable" on a socket (POLLIN), for event loops that take them.
short socket_readable_events();

// A descriptor that becomes readable when notify() is called from any thread, until drain()
// (a pipe on POSIX; on Windows, where only sockets can be polled, a loopback datagram socket).
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  bool valid() const { return read_fd_ != kNoSocket; }
  NativeSocket read_fd() const { return read_fd_; }
  void notify();
  void drain();
  // Waits until notified or `timeout_ms` passed.
  void wait(int timeout_ms);

 private:
  NativeSocket read_fd_ = kNoSocket;
  NativeSocket write_fd_ = kNoSocket;
};

}  // namespace vantreel::platform
