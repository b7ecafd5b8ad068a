#include "utils/platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace vantreel::platform {

namespace {

constexpr std::string_view kConfirmation = "ok\n";

bool make_address(const std::filesystem::path& p, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (p.native().size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.native().size());
  return true;
}

bool send_all(int fd, std::string_view s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

struct SingleInstance::Impl {
  std::string admitted;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::thread thread;
  OnSecond on_second;

  bool hand_over(const std::filesystem::path& path, const std::vector<std::string>& args, const std::string& cwd,
                 int& err);
  void serve();
  void serve_one(int fd);
};

std::filesystem::path SingleInstance::default_endpoint() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run && *run) return std::filesystem::path(run) / "vantreel-instance.sock";
  std::filesystem::path dir = "/tmp/vantreel-" + std::to_string(::getuid());
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  // The folder must be ours and closed to others; anything else is not trusted.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return {};
  return dir / "instance.sock";
}

std::string SingleInstance::current_user() { return std::to_string(::getuid()); }

SingleInstance::SingleInstance(std::filesystem::path endpoint, std::optional<std::string> admitted_user)
    : endpoint_(std::move(endpoint)), impl_(std::make_unique<Impl>()) {
  impl_->admitted = admitted_user ? *admitted_user : current_user();
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
  Impl& s = *impl_;
  s.stop = true;
  if (s.wake[1] >= 0) (void)!::write(s.wake[1], "x", 1);
  if (s.thread.joinable()) s.thread.join();
  if (s.listen_fd >= 0) {
    ::close(s.listen_fd);
    ::unlink(endpoint_.c_str());
    s.listen_fd = -1;
  }
  for (int& fd : s.wake)
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
}

bool SingleInstance::Impl::hand_over(const std::filesystem::path& path, const std::vector<std::string>& args,
                                     const std::string& cwd, int& err) {
  sockaddr_un addr;
  if (!make_address(path, addr)) {
    err = ENAMETOOLONG;
    return false;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
    return false;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    err = errno;
    ::close(fd);
    return false;
  }
  err = 0;
  bool sent = send_all(fd, encode_hand_over(args, cwd));
  ::shutdown(fd, SHUT_WR);
  // The hand-over counts once the running instance confirms it holds the data.
  std::string reply;
  char buf[8];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
    if (reply.size() >= kConfirmation.size()) break;
  }
  ::close(fd);
  return sent && reply == kConfirmation;
}

SingleInstance::Outcome SingleInstance::acquire(const std::vector<std::string>& args, const std::string& cwd) {
  if (endpoint_.empty()) return Outcome::Failed;
  sockaddr_un addr;
  if (!make_address(endpoint_, addr)) return Outcome::Failed;
  for (int attempt = 0; attempt < 5; ++attempt) {
    int err = 0;
    if (impl_->hand_over(endpoint_, args, cwd, err)) return Outcome::HandedOver;
    if (err == 0) return Outcome::Failed;  // reached, but not confirmed
    if (err == ECONNREFUSED) ::unlink(endpoint_.c_str());  // left behind by a crashed instance
    else if (err != ENOENT) return Outcome::Failed;

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Outcome::Failed;
    mode_t old = ::umask(0177);  // the socket is created owner-only
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc == 0 && ::listen(fd, 8) == 0) {
      ::chmod(endpoint_.c_str(), 0600);
      impl_->listen_fd = fd;
      return Outcome::First;
    }
    int bind_err = errno;
    ::close(fd);
    if (bind_err != EADDRINUSE) return Outcome::Failed;
    // Another launch bound it between our connect and bind: hand over to it.
  }
  return Outcome::Failed;
}

void SingleInstance::listen(OnSecond on_second) {
  Impl& s = *impl_;
  if (s.listen_fd < 0 || s.thread.joinable()) return;
  s.on_second = std::move(on_second);
  if (::pipe2(s.wake, O_CLOEXEC) != 0) return;
  s.thread = std::thread([&s] { s.serve(); });
}

void SingleInstance::Impl::serve() {
  while (!stop) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stop || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve_one(fd);
  }
}

void SingleInstance::Impl::serve_one(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || std::to_string(cred.uid) != admitted) {
    ::close(fd);
    return;
  }
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > kMaxHandOver) break;
  }
  send_all(fd, kConfirmation);
  ::close(fd);
  std::vector<std::string> args;
  std::string cwd;
  decode_hand_over(data, args, cwd);
  if (on_second) on_second(std::move(args), std::move(cwd));
}

}  // namespace vantreel::platform
