#include "utils/platform/file_io.hpp"
#include "utils/platform/file_leftovers.hpp"

#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "utils/platform/file_io_backend.hpp"

namespace vantreel::platform {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += path_from_text(suffix).native();
  return out;
}

namespace {

std::function<Result<void>(const WriteChunk&)> whole(std::string_view text) {
  return [text](const WriteChunk& write) -> Result<void> { return write(text) ? Result<void>{} : make_error("write"); };
}

}  // namespace

Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view text,
                                   std::optional<std::filesystem::perms> perms) {
  return replace_file_with(path, whole(text), perms);
}

Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view text,
                                   std::optional<std::filesystem::perms> perms, FileFlush flush) {
  auto done = detail::write_through_temp(path, whole(text), perms, detail::Publish::replace, flush);
  if (!done) return make_error(done.error());
  return {};
}

Result<void> replace_file_with(const std::filesystem::path& path, const std::function<Result<void>(const WriteChunk&)>& fill,
                               std::optional<std::filesystem::perms> perms) {
  auto done = detail::write_through_temp(path, fill, perms, detail::Publish::replace);
  if (!done) return make_error(done.error());
  return {};
}

Result<bool> create_file_exclusive(const std::filesystem::path& path, std::string_view text,
                                   std::optional<std::filesystem::perms> perms) {
  return detail::write_through_temp(path, whole(text), perms, detail::Publish::no_replace);
}

Result<bool> create_file_exclusive_with(const std::filesystem::path& path,
                                        const std::function<Result<void>(const WriteChunk&)>& fill,
                                        std::optional<std::filesystem::perms> perms, FileFlush flush) {
  return detail::write_through_temp(path, fill, perms, detail::Publish::no_replace, flush);
}

Result<std::string> read_file_contents(const std::filesystem::path& path, ReadFailure* failure) {
  return read_file_head(path, std::numeric_limits<std::size_t>::max(), failure);
}

std::size_t remove_stale_temp_files(const std::filesystem::path& folder) {
  const std::string own = fmt::format("{}{}-", kTempFileMark, detail::current_process_id());
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    const auto mark = name.find(kTempFileMark);
    if (!name.starts_with('.') || mark == std::string::npos || name.compare(mark, own.size(), own) == 0) continue;
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != std::filesystem::file_type::regular) continue;
    if (std::filesystem::remove(it->path(), type_ec)) ++removed;
  }
  return removed;
}

AppendFile::~AppendFile() { close(); }

AppendFile::AppendFile(AppendFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), initial_size_(other.initial_size_) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    initial_size_ = other.initial_size_;
  }
  return *this;
}

}  // namespace vantreel::platform
