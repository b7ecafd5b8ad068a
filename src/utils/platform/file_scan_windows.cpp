#include "utils/platform/file_scan.hpp"

#include <windows.h>

#include <cstdio>

#include "utils/platform/win_text.hpp"

namespace vantreel::platform {

namespace fs = std::filesystem;

namespace {

std::chrono::system_clock::time_point time_of(const FILETIME& ft) {
  using namespace std::chrono;
  // FILETIME counts 100 ns steps since 1601-01-01; the Unix epoch is 11644473600 s later.
  std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  auto since_unix = duration<std::int64_t, std::ratio<1, 10'000'000>>(static_cast<std::int64_t>(ticks) -
                                                                       116444736000000000LL);
  return system_clock::time_point(duration_cast<system_clock::duration>(since_unix));
}

FileInfo info_of(DWORD attributes, const FILETIME& modified, DWORD size_high, DWORD size_low) {
  FileInfo info;
  info.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = !info.folder && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  info.modified = time_of(modified);
  info.size = (static_cast<std::uint64_t>(size_high) << 32) | size_low;
  return info;
}

bool matches(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() && name.ends_with(suffix);
}

// Lists a folder; `entry` gets each name and its find data ("." and ".." left out).
template <class F>
void list_folder(const fs::path& folder, F&& entry) {
  fs::path pattern = folder / L"*";
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    entry(data);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
}

// With `subfolder` set, folders are handed to it instead of entered.
void walk(const fs::path& folder, unsigned depth, std::string_view suffix,
          const std::function<void(fs::path&&, const FileInfo&)>& found,
          const std::function<void(fs::path&&)>* subfolder = nullptr) {
  list_folder(folder, [&](const WIN32_FIND_DATAW& data) {
    std::string name = wide_to_utf8(data.cFileName);
    fs::path path = folder / data.cFileName;
    std::optional<FileInfo> info;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link: what it points at decides.
      info = file_info(path);
      if (!info) return;
    } else {
      info = info_of(data.dwFileAttributes, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow);
    }
    if (info->regular) {
      if (matches(name, suffix)) found(std::move(path), *info);
    } else if (info->folder && subfolder) {
      (*subfolder)(std::move(path));
    } else if (info->folder && depth > 1) {
      walk(path, depth - 1, suffix, found);
    }
  });
}

}  // namespace

std::optional<FileInfo> file_info(const fs::path& path) {
  // Opened for no access at all, links followed; folders need the backup-semantics flag.
  HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION data{};
  bool ok = ::GetFileInformationByHandle(h, &data) != 0;
  ::CloseHandle(h);
  if (!ok) return std::nullopt;
  return info_of(data.dwFileAttributes, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow);
}

void walk_files(const fs::path& folder, unsigned depth, std::string_view suffix,
                const std::function<void(fs::path&&, const FileInfo&)>& found) {
  if (depth == 0) return;
  auto info = file_info(folder);
  if (!info || !info->folder) return;
  walk(folder, depth, suffix, found);
}

void list_walk_level(const fs::path& folder, std::string_view suffix,
                     const std::function<void(fs::path&&, const FileInfo&)>& found,
                     const std::function<void(fs::path&&)>& subfolder) {
  auto info = file_info(folder);
  if (!info || !info->folder) return;
  walk(folder, 1, suffix, found, &subfolder);
}

std::vector<std::string> folder_entry_names(const fs::path& folder) {
  std::vector<std::string> out;
  list_folder(folder, [&](const WIN32_FIND_DATAW& data) { out.push_back(wide_to_utf8(data.cFileName)); });
  return out;
}

std::optional<SharedReadFile> SharedReadFile::open(const fs::path& path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  if (::GetFileType(h) != FILE_TYPE_DISK) {  // a pipe or a device: reading it could wait forever
    ::CloseHandle(h);
    return std::nullopt;
  }
  return SharedReadFile(reinterpret_cast<std::intptr_t>(h));
}

SharedReadFile::SharedReadFile(SharedReadFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

SharedReadFile::~SharedReadFile() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

long SharedReadFile::read(void* buf, std::size_t size) {
  DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD n = 0;
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buf, want, &n, nullptr)) return -1;
  return static_cast<long>(n);
}

std::int64_t SharedReadFile::seek(std::int64_t offset, int whence) {
  DWORD method = whence == SEEK_CUR ? FILE_CURRENT : whence == SEEK_END ? FILE_END : FILE_BEGIN;
  LARGE_INTEGER distance{}, now{};
  distance.QuadPart = offset;
  if (!::SetFilePointerEx(reinterpret_cast<HANDLE>(handle_), distance, &now, method)) return -1;
  return now.QuadPart;
}

Result<void> write_whole_file(const fs::path& path, std::string_view text) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return make_error(last_error_text());
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD done = 0;
    if (!::WriteFile(h, p, chunk, &done, nullptr) || done == 0) {
      DWORD err = ::GetLastError();
      ::CloseHandle(h);
      return make_error(system_error_text(err));
    }
    p += done;
    left -= done;
  }
  if (!::FlushFileBuffers(h)) {
    DWORD err = ::GetLastError();
    ::CloseHandle(h);
    return make_error(system_error_text(err));
  }
  if (!::CloseHandle(h)) return make_error(last_error_text());
  return {};
}

Result<void> rename_file(const fs::path& from, const fs::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return make_error(last_error_text());
  return {};
}

void remove_file(const fs::path& path) { ::DeleteFileW(path.c_str()); }

}  // namespace vantreel::platform
