#pragma once
// Reading other programs' files without disturbing them: file metadata, a walk that collects
// files by name ending within a depth, a sequential reader that shares the file with writers,
// folder listings by name, and the few writes of a replace-through-temporary-file that keep
// their own error texts. Links are followed everywhere.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace vantreel::platform {

struct FileInfo {
  bool regular = false;
  bool folder = false;
  std::chrono::system_clock::time_point modified;  // to the system's resolution
  std::uint64_t size = 0;
};

// The metadata of what `path` names (links followed); nothing when it cannot be read.
std::optional<FileInfo> file_info(const std::filesystem::path& path);

// Calls `found` for every regular file below `folder` whose name ends with `suffix` and is
// longer than it, within `depth` levels (1: the folder's own entries; 0: nothing), depth first
// in listing order. Folders are entered, everything else passed over; whatever cannot be listed
// or read is left out. Only the files with a matching name have their metadata read.
void walk_files(const std::filesystem::path& folder, unsigned depth, std::string_view suffix,
                const std::function<void(std::filesystem::path&&, const FileInfo&)>& found);

// One level of that walk: `found` for the folder's own matching files, `subfolder` (instead of
// entering it) for each folder in it, all in listing order. A walk of depth d is the same as
// this listing with each subfolder walked to depth d - 1 at its place.
void list_walk_level(const std::filesystem::path& folder, std::string_view suffix,
                     const std::function<void(std::filesystem::path&&, const FileInfo&)>& found,
                     const std::function<void(std::filesystem::path&&)>& subfolder);

// The names of a folder's entries ("." and ".." left out); empty when it cannot be listed.
std::vector<std::string> folder_entry_names(const std::filesystem::path& folder);

// A file opened for reading while other programs may write, rename or delete it.
class SharedReadFile {
 public:
  static std::optional<SharedReadFile> open(const std::filesystem::path& path);
  SharedReadFile(SharedReadFile&& other) noexcept;
  SharedReadFile& operator=(SharedReadFile&&) = delete;
  SharedReadFile(const SharedReadFile&) = delete;
  ~SharedReadFile();
  // Bytes read into `buf` (an interrupted read is retried); 0 at the end, -1 on an error.
  long read(void* buf, std::size_t size);
  // Moves the read position (whence: SEEK_SET, SEEK_CUR or SEEK_END); the new position, or -1.
  std::int64_t seek(std::int64_t offset, int whence);

 private:
  explicit SharedReadFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // a descriptor, or a HANDLE's value
};

// Creates or truncates `path` and writes all of `text` to it, flushed to disk. The error is the
// system's text.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view text);
// Renames `from` over `to`. The error is the system's text.
Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file; nothing when it is not there.
void remove_file(const std::filesystem::path& path);

}  // namespace vantreel::platform
