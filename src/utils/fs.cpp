#include "utils/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include <fmt/format.h>

namespace vantreel {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { int f = fd_; fd_ = -1; return f; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::string temp_name_for(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format(".{}.tmp-{}-{}-{:08x}", target.filename().string(), ::getpid(), counter.fetch_add(1),
                     static_cast<std::uint32_t>(rng()));
}


}  // namespace

bool write_all(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string os_error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view text,
                               std::optional<std::filesystem::perms> perms) {
  return write_file_atomic_with(
      path,
      [&](int fd) -> Result<void> {
        if (!write_all(fd, text)) return make_error(os_error_text(errno));
        return {};
      },
      perms);
}

Result<void> write_file_atomic_with(const std::filesystem::path& path, const std::function<Result<void>(int fd)>& fill,
                                    std::optional<std::filesystem::perms> perms) {
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return make_error(ec.message());
  }

  mode_t mode = 0666;
  bool exact_mode = false;
  if (perms) {
    mode = static_cast<mode_t>(*perms) & 07777;
    exact_mode = true;
  } else {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      mode = st.st_mode & 07777;
      exact_mode = true;
    }
  }

  std::filesystem::path temp = (folder.empty() ? std::filesystem::path(".") : folder) / temp_name_for(path);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) return make_error(os_error_text(errno));

  auto fail = [&](int err) -> Result<void> {
    fd.reset();
    ::unlink(temp.c_str());
    return make_error(os_error_text(err));
  };
  if (exact_mode && ::fchmod(fd.get(), mode) != 0) return fail(errno);
  if (auto filled = fill(fd.get()); !filled) {
    fd.reset();
    ::unlink(temp.c_str());
    return filled;
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);

  // Make the rename itself durable.
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return make_error(os_error_text(errno));
  std::string out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace vantreel
