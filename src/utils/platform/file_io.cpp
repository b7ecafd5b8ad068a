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

std::string shown_path(const std::filesystem::path& path) {
  std::filesystem::path shown = path;
  shown.make_preferred();
  return path_text(shown);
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

namespace {

bool all_of_set(std::string_view text, std::string_view set) {
  return !text.empty() && text.find_first_not_of(set) == std::string_view::npos;
}

// The name the file layer gave its temporary files before they carried the mark:
// ".{name}.tmp-{pid}-{counter}-{8 lowercase hex digits}".
bool is_unmarked_temp_name(std::string_view name) {
  constexpr std::string_view kOldMark = ".tmp-";
  constexpr std::string_view kDigits = "0123456789";
  const auto mark = name.rfind(kOldMark);
  if (!name.starts_with('.') || mark == std::string_view::npos || mark < 2) return false;
  std::string_view rest = name.substr(mark + kOldMark.size());
  const auto first = rest.find('-');
  const auto second = first == std::string_view::npos ? first : rest.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  return all_of_set(rest.substr(0, first), kDigits) && all_of_set(rest.substr(first + 1, second - first - 1), kDigits) &&
         rest.size() - second - 1 == 8 && all_of_set(rest.substr(second + 1), "0123456789abcdef");
}

// A leftover of an interrupted write: a marked name that no live write of this process holds, or
// the unmarked name of an earlier build.
bool is_stale_temp_name(const std::string& name, std::string_view own) {
  if (!name.starts_with('.')) return false;
  if (const auto mark = name.find(kTempFileMark); mark != std::string::npos)
    return name.compare(mark, own.size(), own) != 0;
  return is_unmarked_temp_name(name);
}

}  // namespace

std::size_t remove_stale_temp_files(const std::filesystem::path& folder) {
  const std::string own = fmt::format("{}{}-", kTempFileMark, detail::current_process_id());
  std::size_t removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_stale_temp_name(path_text(it->path().filename()), own)) continue;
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
