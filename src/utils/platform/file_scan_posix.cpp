#include "utils/platform/file_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/platform/file_io.hpp"
#include "utils/platform/file_io_backend.hpp"

namespace vantreel::platform {

namespace fs = std::filesystem;

namespace {

FileInfo info_of(const struct stat& st) {
  using namespace std::chrono;
  FileInfo info;
  info.regular = S_ISREG(st.st_mode);
  info.folder = S_ISDIR(st.st_mode);
  info.modified = system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
  info.size = static_cast<std::uint64_t>(st.st_size);
  return info;
}

bool matches(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() && name.ends_with(suffix);
}

// Lists the open folder `dfd` (taken over). The entry type from the listing spares a metadata
// read where it is certain: plain folders are entered at once, and a plain file's metadata is
// read only when its name matches. Links and unknown types are looked up. The folder is read
// with getdents64 itself: callers repeat the walk often, and a directory stream costs three more
// system calls per folder. With `subfolder` set, folders are handed to it instead of entered.
void walk_fd(int dfd, const fs::path& folder, unsigned depth, std::string_view suffix,
             const std::function<void(fs::path&&, const FileInfo&)>& found,
             const std::function<void(fs::path&&)>* subfolder = nullptr) {
  alignas(struct dirent64) char buf[32768];
  for (;;) {
    ssize_t n = ::getdents64(dfd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      auto* e = reinterpret_cast<struct dirent64*>(buf + off);
      off += e->d_reclen;
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      bool is_dir = e->d_type == DT_DIR;
      bool is_reg = e->d_type == DT_REG;
      struct stat st;
      bool have_stat = false;
      if (!is_dir && !is_reg) {
        if (::fstatat(dfd, e->d_name, &st, 0) != 0) continue;
        have_stat = true;
        is_dir = S_ISDIR(st.st_mode);
        is_reg = S_ISREG(st.st_mode);
      }
      if (is_reg) {
        if (!matches(name, suffix)) continue;
        if (!have_stat && ::fstatat(dfd, e->d_name, &st, 0) != 0) continue;
        found(folder / name, info_of(st));
      } else if (is_dir && subfolder) {
        (*subfolder)(folder / name);
      } else if (is_dir && depth > 1) {
        int sub = ::openat(dfd, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (sub >= 0) walk_fd(sub, folder / name, depth - 1, suffix, found);
      }
    }
  }
  ::close(dfd);
}

}  // namespace

std::optional<FileInfo> file_info(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return info_of(st);
}

void walk_files(const fs::path& folder, unsigned depth, std::string_view suffix,
                const std::function<void(fs::path&&, const FileInfo&)>& found) {
  if (depth == 0) return;
  // O_DIRECTORY follows a link to a folder and refuses anything else.
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) walk_fd(dfd, folder, depth, suffix, found);
}

void list_walk_level(const fs::path& folder, std::string_view suffix,
                     const std::function<void(fs::path&&, const FileInfo&)>& found,
                     const std::function<void(fs::path&&)>& subfolder) {
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) walk_fd(dfd, folder, 1, suffix, found, &subfolder);
}

std::vector<std::string> folder_entry_names(const fs::path& folder) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
  ::closedir(dir);
  return out;
}

std::optional<SharedReadFile> SharedReadFile::open(const fs::path& path) {
  auto opened = detail::open_regular(path, O_RDONLY);
  if (opened.fd < 0) return std::nullopt;
  return SharedReadFile(opened.fd);
}

SharedReadFile::SharedReadFile(SharedReadFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

SharedReadFile::~SharedReadFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

long SharedReadFile::read(void* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buf, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

std::int64_t SharedReadFile::seek(std::int64_t offset, int whence) {
  return static_cast<std::int64_t>(::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence));
}

Result<void> write_whole_file(const fs::path& path, std::string_view text) {
  auto opened = detail::open_regular(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (opened.fd < 0) return make_error(opened.err == 0 ? std::string(kNotRegularFile) : errno_text(opened.err));
  int fd = opened.fd;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      return make_error(errno_text(err));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return make_error(errno_text(err));
  }
  if (::close(fd) != 0) return make_error(errno_text(errno));
  return {};
}

Result<void> rename_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return make_error(errno_text(errno));
  return {};
}

void remove_file(const fs::path& path) { ::unlink(path.c_str()); }

}  // namespace vantreel::platform
