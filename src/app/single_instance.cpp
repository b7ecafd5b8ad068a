#include "app/single_instance.hpp"

#include "utils/log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vantreel::app {

namespace {
constexpr std::size_t kMaxMessage = 64 * 1024;

bool make_address(const std::filesystem::path& p, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (p.native().size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.native().size());
  return true;
}

bool write_all(int fd, const std::string& s) {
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

std::filesystem::path SingleInstanceGuard::default_socket_path() {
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

SingleInstanceGuard::SingleInstanceGuard(std::filesystem::path socket_path) : path_(std::move(socket_path)) {}

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

void SingleInstanceGuard::release() {
  stop_ = true;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
    listen_fd_ = -1;
  }
  for (int& fd : wake_)
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
}

bool SingleInstanceGuard::hand_over(const std::vector<std::string>& args, const std::string& cwd, int& err) {
  sockaddr_un addr;
  if (!make_address(path_, addr)) {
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
  // Command lines and folders are bytes; what is not UTF-8 travels with U+FFFD in its place.
  nlohmann::json msg = {{"args", args}, {"cwd", cwd}};
  bool ok = write_all(fd, msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  ::shutdown(fd, SHUT_WR);
  // Wait for the running instance to confirm, so the hand-over is complete when we exit.
  char buf[8];
  ssize_t n;
  do n = ::recv(fd, buf, sizeof buf, 0);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  err = 0;
  return ok;
}

SingleInstanceGuard::Outcome SingleInstanceGuard::acquire(const std::vector<std::string>& args, const std::string& cwd) {
  if (path_.empty()) return Outcome::Failed;
  sockaddr_un addr;
  if (!make_address(path_, addr)) return Outcome::Failed;
  for (int attempt = 0; attempt < 5; ++attempt) {
    int err = 0;
    if (hand_over(args, cwd, err)) return Outcome::HandedOver;
    if (err == ECONNREFUSED) ::unlink(path_.c_str());  // left behind by a crashed instance
    else if (err != ENOENT) return Outcome::Failed;

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Outcome::Failed;
    mode_t old = ::umask(0177);  // the socket is created owner-only
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc == 0 && ::listen(fd, 8) == 0) {
      ::chmod(path_.c_str(), 0600);
      listen_fd_ = fd;
      return Outcome::First;
    }
    int bind_err = errno;
    ::close(fd);
    if (bind_err != EADDRINUSE) return Outcome::Failed;
    // Another launch bound it between our connect and bind: hand over to it.
  }
  return Outcome::Failed;
}

void SingleInstanceGuard::listen(OnSecond on_second) {
  if (listen_fd_ < 0 || thread_.joinable()) return;
  on_second_ = std::move(on_second);
  if (::pipe2(wake_, O_CLOEXEC) != 0) return;
  thread_ = std::thread([this] { serve(); });
}

void SingleInstanceGuard::serve() {
  while (!stop_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stop_ || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(fd);
      continue;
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
      if (data.size() > kMaxMessage) break;
    }
    write_all(fd, "ok\n");
    ::close(fd);
    std::vector<std::string> args;
    std::string cwd;
    auto j = nlohmann::json::parse(data, nullptr, false);
    if (j.is_object()) {
      if (auto a = j.find("args"); a != j.end() && a->is_array())
        for (auto& v : *a)
          if (v.is_string()) args.push_back(v.get<std::string>());
      if (auto c = j.find("cwd"); c != j.end() && c->is_string()) cwd = c->get<std::string>();
    }
    if (on_second_) on_second_(std::move(args), std::move(cwd));
  }
}

}  // namespace vantreel::app
