#include "utils/platform/file_io.hpp"

#include <system_error>
#include <utility>

namespace vantreel::platform {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view text,
                                   std::optional<std::filesystem::perms> perms) {
  return replace_file_with(
      path, [&](const WriteChunk& write) -> Result<void> { return write(text) ? Result<void>{} : make_error("write"); },
      perms);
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
