#include "utils/platform/file_io.hpp"
#include "utils/platform/file_leftovers.hpp"
#include "utils/platform/file_io_backend.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace vantreel::platform {

namespace {

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_nlink), S_ISREG(st.st_mode)};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool write_fd(int fd, std::string_view text) {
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

std::string temp_name_for(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format(".{}{}{}-{}-{:08x}", target.filename().string(), kTempFileMark, ::getpid(), counter.fetch_add(1),
                     static_cast<std::uint32_t>(rng()));
}

}  // namespace


namespace {

// Publishes `temp` under `path` without replacing anything: link() refuses an existing name;
// where the file system has no hard links, a rename that refuses to replace does the same. The
// temporary name is gone afterwards in every case. 0 when published, else the errno (EEXIST: taken).
int publish_no_replace(const std::filesystem::path& temp, const std::filesystem::path& path) {
  int rc = ::link(temp.c_str(), path.c_str());
  int err = rc == 0 ? 0 : errno;
  if (rc != 0 && err != EEXIST) {
    rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    err = rc == 0 ? 0 : errno;
  }
  ::unlink(temp.c_str());
  return err;
}


}  // namespace

namespace detail {

// `path`, filled, flushed and moved into place. False only for no_replace when the name is taken.
Result<bool> write_through_temp(const std::filesystem::path& path,
                                const std::function<Result<void>(const WriteChunk&)>& fill,
                                std::optional<std::filesystem::perms> perms, Publish publish,
                                FileFlush flush) {
  std::filesystem::path folder = path.parent_path();
  mode_t mode = 0666;
  bool exact_mode = false;
  if (perms) {
    mode = static_cast<mode_t>(*perms) & 07777;
    exact_mode = true;
  } else if (publish == Publish::replace) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      mode = st.st_mode & 07777;
      exact_mode = true;
    }
  }

  std::filesystem::path temp = (folder.empty() ? std::filesystem::path(".") : folder) / temp_name_for(path);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) return make_error(errno_text(errno));

  auto fail = [&](int err) -> Result<bool> {
    fd.reset();
    ::unlink(temp.c_str());
    return make_error(errno_text(err));
  };
  if (exact_mode && ::fchmod(fd.get(), mode) != 0) return fail(errno);
  int write_error = 0;
  WriteChunk write = [&](std::string_view piece) {
    if (write_fd(fd.get(), piece)) return true;
    write_error = errno;
    return false;
  };
  if (auto filled = fill(write); !filled) {
    if (write_error != 0) return fail(write_error);
    fd.reset();
    ::unlink(temp.c_str());
    return make_error(filled.error());
  }
  if (flush == FileFlush::to_disk && ::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (publish == Publish::replace) {
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
  } else if (int err = publish_no_replace(temp, path); err == EEXIST) {
    return false;
  } else if (err != 0) {
    return make_error(errno_text(err));
  }

  if (flush == FileFlush::none) return true;
  // Make the new name itself durable.
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

}  // namespace detail

Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).native();
  if (!::mkdtemp(pattern.data())) return make_error(errno_text(errno));
  return std::filesystem::path(pattern);
}

Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return make_error(errno_text(errno));
  // A file system without the no-replace rename: a hard link refuses an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return make_error(errno_text(errno));
  }
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return make_error(errno_text(err));
  }
  return true;
}

namespace detail {

OpenedFile open_regular(const std::filesystem::path& path, int flags, unsigned mode) {
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return {-1, errno};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return {-1, err};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return {-1, S_ISDIR(st.st_mode) ? EISDIR : 0};  // a folder keeps its own error
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return {fd, 0};
}

}  // namespace detail

Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t limit, ReadFailure* failure) {
  auto fail = [&](int err) -> Result<std::string> {
    if (failure) *failure = ReadFailure{err, err == ENOENT || err == ENOTDIR};
    return make_error(errno_text(err));
  };
  auto opened = detail::open_regular(path, O_RDONLY);
  if (opened.fd < 0 && opened.err == 0) {
    if (failure) *failure = ReadFailure{EINVAL, false};
    return make_error(std::string(kNotRegularFile));
  }
  Fd fd(opened.fd);
  if (fd.get() < 0) return fail(opened.err);
  std::string out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(std::min(limit, static_cast<std::size_t>(st.st_size)));
  char buf[65536];
  while (out.size() < limit) {
    ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<FileHead> read_regular_file_head(const std::filesystem::path& path, std::size_t limit, ReadFailure* failure) {
  auto fail = [&](int err) -> Result<FileHead> {
    if (failure) *failure = ReadFailure{err, err == ENOENT || err == ENOTDIR};
    return make_error(errno_text(err));
  };
  // Opened without waiting: a FIFO's open would otherwise block until a writer comes.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    if (failure) *failure = ReadFailure{EINVAL, false};
    return make_error(std::string(kNotRegularFile));
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  FileHead head;
  head.size = static_cast<std::uint64_t>(st.st_size);
  head.identity = identity_of(st);
  head.bytes.reserve(std::min<std::uint64_t>(limit, head.size));
  char buf[65536];
  while (head.bytes.size() < limit) {
    ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, limit - head.bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    head.bytes.append(buf, static_cast<std::size_t>(n));
  }
  return head;
}

Result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
  auto opened = detail::open_regular(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (opened.fd < 0) return make_error(opened.err == 0 ? std::string(kNotRegularFile) : errno_text(opened.err));
  int fd = opened.fd;
  AppendFile file;
  file.handle_ = fd;
  struct stat st {};
  file.initial_size_ = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return file;
}

bool AppendFile::is_open() const { return handle_ >= 0; }
bool AppendFile::append(std::string_view text) { return handle_ >= 0 && write_fd(static_cast<int>(handle_), text); }
void AppendFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::string path_text(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(std::string(text)); }

bool owned_by_current_user(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

namespace detail {
long current_process_id() { return static_cast<long>(::getpid()); }
}  // namespace detail

std::tm utc_time(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  return tm;
}

std::tm local_time(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  return tm;
}

std::time_t utc_seconds(std::tm tm) { return timegm(&tm); }

}  // namespace vantreel::platform
