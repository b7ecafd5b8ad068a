#include "utils/fs.hpp"

#include <cerrno>
#include <system_error>

#include "utils/platform/file_io.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vantreel {

bool write_all(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
#ifdef _WIN32
    auto n = ::_write(fd, p, static_cast<unsigned>(left > (1u << 30) ? (1u << 30) : left));
#else
    ssize_t n = ::write(fd, p, left);
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string os_error_text(int err) { return platform::errno_text(err); }

namespace {

bool owner_only(std::optional<std::filesystem::perms> mode) {
  using std::filesystem::perms;
  return mode && (*mode & (perms::group_all | perms::others_all)) == perms::none;
}

Result<void> make_parent_folders(const std::filesystem::path& path, std::optional<std::filesystem::perms> perms) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) return {};
  if (owner_only(perms)) return create_private_folders(folder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return make_error(ec.message());
  return {};
}

}  // namespace

Result<void> create_private_folders(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (folder.empty() || fs::is_directory(folder, ec)) return {};
  if (auto parent = folder.parent_path(); !parent.empty() && parent != folder)
    if (auto made = create_private_folders(parent); !made) return made;
  if (fs::create_directory(folder, ec)) {
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return make_error(ec.message());
  } else if (ec) {
    return make_error(ec.message());
  }
  return {};
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view text,
                               std::optional<std::filesystem::perms> perms) {
  if (auto made = make_parent_folders(path, perms); !made) return made;
  return platform::replace_file_contents(path, text, perms);
}

Result<void> write_cache_file_atomic(const std::filesystem::path& path, std::string_view text,
                                     std::optional<std::filesystem::perms> perms) {
  if (auto made = make_parent_folders(path, perms); !made) return made;
  return platform::replace_file_contents(path, text, perms, platform::FileFlush::none);
}

Result<void> write_file_atomic_with(const std::filesystem::path& path,
                                    const std::function<Result<void>(const WriteChunk& write)>& fill,
                                    std::optional<std::filesystem::perms> perms) {
  if (auto made = make_parent_folders(path, perms); !made) return made;
  return platform::replace_file_with(path, fill, perms);
}

Result<std::string> read_file(const std::filesystem::path& path) { return platform::read_file_contents(path); }

}  // namespace vantreel
