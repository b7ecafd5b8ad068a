#include "services/local_llm/archive_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <cerrno>
#include <memory>

#include "utils/fs.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/file_scan.hpp"

namespace vantreel::services::local_llm {

namespace {

namespace fs = std::filesystem;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The archive is read through the platform layer's file (wide paths on Windows), a block at a time.
struct ArchiveSource {
  platform::SharedReadFile file;
  char block[256 * 1024];
};

la_ssize_t read_block(archive* a, void* user, const void** buffer) {
  auto* source = static_cast<ArchiveSource*>(user);
  long n = source->file.read(source->block, sizeof source->block);
  if (n < 0) {
    archive_set_error(a, EIO, "read error");
    return -1;
  }
  *buffer = source->block;
  return n;
}

// The zip reader seeks to the central directory, which holds the entries' modes and link marks.
la_int64_t seek_block(archive*, void* user, la_int64_t offset, int whence) {
  auto* source = static_cast<ArchiveSource*>(user);
  return source->file.seek(offset, whence);
}

Error refused(std::string_view name, std::string_view why) {
  return make_error(fmt::format("unsafe archive entry {}: {}", name, why));
}

}  // namespace

Result<fs::path> safe_entry_path(std::string_view name) {
  if (name.empty()) return refused(name, "empty name");
  if (name.front() == '/') return refused(name, "absolute path");
  fs::path out;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    for (unsigned char c : part) {
      if (c == '\\') return refused(name, "backslash");
      if (c == ':') return refused(name, "drive or stream name");
      if (c < 0x20 || c == 0x7f) return refused(name, "control character");
    }
    if (part == "..") return refused(name, "parent folder");
    if (!part.empty() && part != ".") out /= std::string(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (out.empty()) return refused(name, "empty name");
  return out;
}

Result<void> unpack_archive(const fs::path& archive_path, const fs::path& dest, const UnpackLimits& limits) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return make_error("cannot read archives");
  archive_read_support_format_zip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  archive_read_support_filter_gzip(a.get());
  auto file = platform::SharedReadFile::open(archive_path);
  if (!file) return make_error("cannot open the archive: the file cannot be read");
  auto source = std::make_unique<ArchiveSource>(ArchiveSource{std::move(*file), {}});
  archive_read_set_seek_callback(a.get(), seek_block);
  if (archive_read_open2(a.get(), source.get(), nullptr, read_block, nullptr, nullptr) != ARCHIVE_OK)
    return make_error(fmt::format("cannot open the archive: {}", archive_error_string(a.get())));

  std::error_code ec;
  if (auto made = create_private_folders(dest); !made) return made;

  std::uint64_t total = 0, entries = 0;
  archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return make_error(fmt::format("broken archive: {}", archive_error_string(a.get())));
    if (++entries > limits.max_entries) return make_error("the archive holds too many entries");
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    auto rel = safe_entry_path(name);
    if (!rel) return make_error(rel.error());
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry)) return refused(name, "link");
    auto type = archive_entry_filetype(entry);
    fs::path target = dest / *rel;
    if (type == AE_IFDIR) {
      if (auto made = create_private_folders(target); !made) return made;
      continue;
    }
    if (type != AE_IFREG) return refused(name, "not a plain file");
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_bytes - total)
      return make_error("the archive unpacks to more than the size limit");
    if (auto made = create_private_folders(target.parent_path()); !made) return made;
    if (fs::exists(fs::symlink_status(target, ec))) return refused(name, "duplicate entry");
    auto file = platform::AppendFile::open(target);
    if (!file) return make_error(file.error());
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t written = 0;
    while ((rc = archive_read_data_block(a.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      // Sparse entries come with gaps; the file is written densely, so a gap is refused.
      if (static_cast<std::uint64_t>(offset) != written) return refused(name, "sparse entry");
      if (size > limits.max_bytes - total) return make_error("the archive unpacks to more than the size limit");
      if (!file->append(std::string_view(static_cast<const char*>(block), size)))
        return make_error(platform::errno_text(errno));
      total += size;
      written += size;
    }
    if (rc != ARCHIVE_EOF) return make_error(fmt::format("broken archive: {}", archive_error_string(a.get())));
    file->close();
    bool exec = (archive_entry_perm(entry) & 0111) != 0;
    auto perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    if (exec) perms |= fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(target, perms, ec);
  }
  return {};
}

}  // namespace vantreel::services::local_llm
