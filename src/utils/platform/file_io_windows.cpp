#include "utils/platform/file_io.hpp"
#include "utils/platform/file_leftovers.hpp"
#include "utils/platform/file_io_backend.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>
#include <random>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "utils/platform/win_security.hpp"
#include "utils/platform/win_text.hpp"

namespace vantreel::platform {

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  void reset() {
    if (valid()) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE h_;
};

bool write_handle(HANDLE h, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD done = 0;
    if (!::WriteFile(h, p, chunk, &done, nullptr)) return false;
    p += done;
    left -= done;
  }
  return true;
}

// The identity of an open handle; all zero (no links) when the system cannot tell.
FileIdentity identity_of(HANDLE h) {
  FileIdentity id;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h, &info)) return id;
  id.device = info.dwVolumeSerialNumber;
  id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.links = info.nNumberOfLinks;
  id.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && ::GetFileType(h) == FILE_TYPE_DISK;
  return id;
}

std::wstring temp_name_for(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return L"." + target.filename().wstring() +
         utf8_to_wide(fmt::format("{}{}-{}-{:08x}", kTempFileMark, ::GetCurrentProcessId(), counter.fetch_add(1),
                                  static_cast<std::uint32_t>(rng())));
}

}  // namespace

namespace {

bool owner_only(std::optional<std::filesystem::perms> wanted) {
  using p = std::filesystem::perms;
  return wanted && (*wanted & (p::group_all | p::others_all)) == p::none;
}


Result<std::string> read_up_to(const std::filesystem::path& path, std::size_t limit, ReadFailure* failure) {
  auto fail = [&](DWORD err) -> Result<std::string> {
    if (failure)
      *failure = ReadFailure{static_cast<int>(err), err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND};
    return make_error(system_error_text(err));
  };
  Handle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return fail(::GetLastError());
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) {  // a pipe or a device: reading it could wait forever
    if (failure) *failure = ReadFailure{static_cast<int>(ERROR_INVALID_FUNCTION), false};
    return make_error(std::string(kNotRegularFile));
  }
  std::string out;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(h.get(), &size) && size.QuadPart > 0)
    out.reserve(std::min(limit, static_cast<std::size_t>(size.QuadPart)));
  char buf[65536];
  while (out.size() < limit) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min(sizeof buf, limit - out.size()));
    if (!::ReadFile(h.get(), buf, want, &n, nullptr)) return fail(::GetLastError());
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace

namespace detail {

// `path`, filled, flushed and moved into place with write-through. False only for no_replace when
// the name is taken.
Result<bool> write_through_temp(const std::filesystem::path& path,
                                const std::function<Result<void>(const WriteChunk&)>& fill,
                                std::optional<std::filesystem::perms> perms, Publish publish,
                                FileFlush flush) {
  std::filesystem::path folder = path.parent_path();
  std::filesystem::path temp = (folder.empty() ? std::filesystem::path(".") : folder) / temp_name_for(path);
  // Owner-only permissions become an access list of the file's own; otherwise the file takes the
  // one the folder hands down.
  std::optional<OwnerOnlySecurity> security;
  if (owner_only(perms)) {
    security = OwnerOnlySecurity::for_current_user();
    if (!security->valid()) return make_error(last_error_text());
  }
  Handle h(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, security ? security->attributes() : nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return make_error(last_error_text());
  auto fail = [&](DWORD err) -> Result<bool> {
    h.reset();
    ::DeleteFileW(temp.c_str());
    return make_error(system_error_text(err));
  };
  DWORD write_error = 0;
  WriteChunk write = [&](std::string_view piece) {
    if (write_handle(h.get(), piece)) return true;
    write_error = ::GetLastError();
    return false;
  };
  if (auto filled = fill(write); !filled) {
    if (write_error != 0) return fail(write_error);
    h.reset();
    ::DeleteFileW(temp.c_str());
    return make_error(filled.error());
  }
  const bool to_disk = flush == FileFlush::to_disk;
  if (to_disk && !::FlushFileBuffers(h.get())) return fail(::GetLastError());
  if (!::CloseHandle(h.release())) return fail(::GetLastError());
  DWORD flags = (to_disk ? MOVEFILE_WRITE_THROUGH : 0) | (publish == Publish::replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (!::MoveFileExW(temp.c_str(), path.c_str(), flags)) {
    DWORD err = ::GetLastError();
    if (publish == Publish::no_replace && (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)) {
      ::DeleteFileW(temp.c_str());
      return false;
    }
    return fail(err);
  }
  return true;
}

}  // namespace detail

Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
  auto security = OwnerOnlySecurity::for_current_user();
  if (!security.valid()) return make_error(last_error_text());
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto folder = parent / (utf8_to_wide(prefix) + utf8_to_wide(fmt::format("{:012x}", rng() & 0xFFFFFFFFFFFFull)));
    if (::CreateDirectoryW(folder.c_str(), security.attributes())) return folder;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return make_error(last_error_text());
  }
  return make_error("no free folder name");
}

Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  DWORD err = ::GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  return make_error(system_error_text(err));
}

Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t limit, ReadFailure* failure) {
  return read_up_to(path, limit, failure);
}

Result<FileHead> read_regular_file_head(const std::filesystem::path& path, std::size_t limit, ReadFailure* failure) {
  auto fail = [&](DWORD err) -> Result<FileHead> {
    if (failure)
      *failure = ReadFailure{static_cast<int>(err), err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND};
    return make_error(system_error_text(err));
  };
  Handle h(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return fail(::GetLastError());
  // A pipe or a character device is refused: a read could wait for ever.
  if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
    if (failure) *failure = ReadFailure{static_cast<int>(ERROR_INVALID_FUNCTION), false};
    return make_error(std::string(kNotRegularFile));
  }
  FileHead head;
  head.identity = identity_of(h.get());
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) head.size = static_cast<std::uint64_t>(size.QuadPart);
  head.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, head.size)));
  char buf[65536];
  while (head.bytes.size() < limit) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min(sizeof buf, limit - head.bytes.size()));
    if (!::ReadFile(h.get(), buf, want, &n, nullptr)) return fail(::GetLastError());
    if (n == 0) break;
    head.bytes.append(buf, n);
  }
  return head;
}

Result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return make_error(last_error_text());
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return make_error(std::string(kNotRegularFile));
  }
  AppendFile file;
  file.handle_ = reinterpret_cast<std::intptr_t>(h);
  LARGE_INTEGER size{};
  file.initial_size_ = ::GetFileSizeEx(h, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
  return file;
}

bool AppendFile::is_open() const { return handle_ != -1; }
bool AppendFile::append(std::string_view text) {
  return is_open() && write_handle(reinterpret_cast<HANDLE>(handle_), text);
}
void AppendFile::close() {
  if (is_open()) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  // No access rights asked: the metadata of a file that another program holds open can still be
  // read. A folder opens only with FILE_FLAG_BACKUP_SEMANTICS.
  Handle h(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return std::nullopt;
  return identity_of(h.get());
}

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string path_text(const std::filesystem::path& path) { return wide_to_utf8(path.native()); }

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(utf8_to_wide(text)); }

bool owned_by_current_user(const std::filesystem::path&) { return true; }

namespace detail {
long current_process_id() { return static_cast<long>(::GetCurrentProcessId()); }
}  // namespace detail

std::tm utc_time(std::time_t when) {
  std::tm tm{};
  gmtime_s(&tm, &when);
  return tm;
}

std::tm local_time(std::time_t when) {
  std::tm tm{};
  localtime_s(&tm, &when);
  return tm;
}

std::time_t utc_seconds(std::tm tm) { return _mkgmtime(&tm); }

}  // namespace vantreel::platform
