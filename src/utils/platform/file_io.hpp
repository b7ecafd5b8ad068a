#pragma once
// The operating system's file calls, behind one interface for both back ends (POSIX descriptors;
// Windows wide-path handles). Paths reach a C call only here. Error texts are the system's own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "utils/result.hpp"

namespace vantreel::platform {

// The system's text for an error number of the C library ("Permission denied").
std::string errno_text(int err);

// Appends one piece of a file being written; false when it could not be written.
using WriteChunk = std::function<bool(std::string_view)>;

// Writes `text` to a new temporary file beside `path`, flushes it to disk and renames it over
// `path` in one step (readers see the old or the new content, never a part). The folder must
// exist. With `perms` the file gets exactly those permissions (POSIX; on Windows owner-only
// permissions give the file a protected access list that admits the current user alone, and
// other files take the folder's inherited list); without, an existing file keeps its mode. The
// temporary file is removed on any failure. FileFlush::none (below) leaves the flush out, for a
// file whose loss costs only its recomputation.
enum class FileFlush;
Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view text,
                                   std::optional<std::filesystem::perms> perms, FileFlush flush);
Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view text,
                                   std::optional<std::filesystem::perms> perms);

// Writes `text` to `path` only when nothing has that name yet. The bytes go to a temporary file
// beside it, flushed to disk, which is then published under `path` without replacing anything
// (link or a no-replace rename on POSIX, MoveFileExW without REPLACE_EXISTING on Windows): a
// reader never sees a part, and of two racing writers exactly one wins. True when this call made
// the file; false when something was there already (left untouched). `perms` as above.
Result<bool> create_file_exclusive(const std::filesystem::path& path, std::string_view text,
                                   std::optional<std::filesystem::perms> perms);

// Whether a new file is flushed to disk before it appears under its name. `none` suits a file that
// is only of use in this run (a crash leaves its folder useless anyway): it skips the wait for
// the disk, which can cost as much as the download that fills the file.
enum class FileFlush { to_disk, none };

// The same with the content handed piece by piece by `fill` (a download written as it arrives):
// the file appears under `path` only once it is complete (and, with FileFlush::to_disk, on disk).
// A failure of `fill` leaves nothing behind.
Result<bool> create_file_exclusive_with(const std::filesystem::path& path,
                                        const std::function<Result<void>(const WriteChunk&)>& fill,
                                        std::optional<std::filesystem::perms> perms,
                                        FileFlush flush = FileFlush::to_disk);

// A new, empty folder under `parent` named `prefix` plus a random suffix, that only the current
// user may enter (0700; on Windows an owner-only access list).
Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent, std::string_view prefix);

// Renames `from` to `to` unless something is called `to` already. True when moved, false when the
// name was taken (nothing moved).
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Why a read failed: the system's error number (errno, or the Win32 code) and whether the file,
// or a folder on its way, does not exist.
struct ReadFailure {
  int code = 0;
  bool missing = false;
};

// The same replace with the content handed piece by piece by `fill` (for content too large to
// hold in memory). A failure of `fill` leaves the target untouched; when a piece could not be
// written, the error is the system's text for that write.
Result<void> replace_file_with(const std::filesystem::path& path, const std::function<Result<void>(const WriteChunk&)>& fill,
                               std::optional<std::filesystem::perms> perms);

// The whole content of a file. The error is the system's text; `failure` (when given) gets the
// details.
Result<std::string> read_file_contents(const std::filesystem::path& path, ReadFailure* failure = nullptr);

// At most `limit` bytes from the start of a file (a longer file reads as `limit` bytes plus
// nothing more: callers that need an exact size ask for one byte more).
Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t limit,
                                   ReadFailure* failure = nullptr);

// Which file a name leads to, links followed: two names lead to the same file exactly when their
// device and index are equal (POSIX: st_dev and st_ino; Windows: the volume serial number and the
// file index). `links` counts the file's names (hard links); a file with one name can be reached
// under no other.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  std::uint64_t links = 0;
  bool regular = false;
  bool same_file(const FileIdentity& other) const { return device == other.device && index == other.index; }
};
// Nothing when `path` cannot be opened or asked (missing, no access).
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The start of a regular file and the file's whole size.
struct FileHead {
  std::string bytes;       // at most the limit asked for
  std::uint64_t size = 0;  // the size when it was opened
  FileIdentity identity;   // of the file that was opened and read
};
// The error text of every reader of this layer that refuses an existing file which is not a
// regular file (a FIFO, a socket, a device).
inline constexpr std::string_view kNotRegularFile = "Not a regular file";

// At most `limit` bytes from the start of `path`, which must be a regular file: a FIFO, socket or
// device is refused (kNotRegularFile) without waiting for a writer, so the call never blocks on
// one; a folder gives the system's text for reading a folder. Symlinks are followed.
Result<FileHead> read_regular_file_head(const std::filesystem::path& path, std::size_t limit,
                                        ReadFailure* failure = nullptr);

// A file opened for appending (the log). Not copyable; closes on destruction.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Creates the file when missing (owner-only: 0600 on POSIX). The error is the system's text.
  static Result<AppendFile> open(const std::filesystem::path& path);
  bool is_open() const;
  // The file's size when it was opened.
  std::uint64_t initial_size() const { return initial_size_; }
  // Appends all of `text`; false on any error.
  bool append(std::string_view text);
  void close();

 private:
  std::intptr_t handle_ = -1;  // a descriptor, or a HANDLE's value
  std::uint64_t initial_size_ = 0;
};

// The size of a regular file; nothing when it does not exist or is not a regular file.
std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& path);

// A path as text: on POSIX its bytes as they are (not always UTF-8); on Windows its UTF-16 in
// UTF-8 (a lone surrogate as U+FFFD).
std::string path_text(const std::filesystem::path& path);
// Text (UTF-8: a config value, an environment variable, a name from the front end) as a path; the
// inverse of path_text. Paths cross to and from text only through these two: MinGW's std::string
// constructor reads the bytes as Latin-1 while path::string() writes UTF-8, so any other round
// trip renames a file whose name is not ASCII.
std::filesystem::path path_from_text(std::string_view text);
// `path` with `suffix` appended to its last component ("config.toml" -> "config.toml.bak").
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix);

// Broken-down UTC time of `when` (thread-safe).
std::tm utc_time(std::time_t when);
// Broken-down local time of `when` in the system's time zone (POSIX honours TZ; thread-safe).
std::tm local_time(std::time_t when);
// The inverse of utc_time: seconds since the epoch of a broken-down UTC time.
std::time_t utc_seconds(std::tm tm);

}  // namespace vantreel::platform
