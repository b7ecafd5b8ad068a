#pragma once
// Archives for the unpacking and installer tests, written by Debian's python3 (zipfile, tarfile)
// from a small description: one entry per line, "kind<TAB>name<TAB>data-or-target[<TAB>mode]".
// Kinds: file, zeros (data = a byte count), symlink, hardlink, chardev. Throws when python fails.
// Windows has no python3 here: the same entries are written with libarchive's writer (the reader
// under test is libarchive too, so the Linux run stays the one with an independent writer).
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/platform/process.hpp"

#ifdef _WIN32
#include <archive.h>
#include <archive_entry.h>

#include <memory>
#endif

namespace vantreel::services::local_llm::test {

struct ArchiveEntry {
  std::string kind;  // "file", "zeros", "symlink", "hardlink", "chardev"
  std::string name;
  std::string data;  // the content, the byte count of "zeros", or a link's target
  int mode = 0644;
};

#ifdef _WIN32
inline void make_archive(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  auto check = [&](int rc) {
    if (rc != ARCHIVE_OK) throw std::runtime_error(std::string("libarchive could not make the archive: ") + archive_error_string(a.get()));
  };
  if (out.extension() == ".zip") {
    check(archive_write_set_format_zip(a.get()));
  } else {
    check(archive_write_set_format_pax_restricted(a.get()));
    check(archive_write_add_filter_gzip(a.get()));
  }
  check(archive_write_open_filename_w(a.get(), out.c_str()));
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(e.mode));
    std::string body;
    std::int64_t zeros = 0;
    if (e.kind == "file") {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      body = e.data;
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(body.size()));
    } else if (e.kind == "zeros") {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      zeros = std::stoll(e.data);
      archive_entry_set_size(entry.get(), zeros);
    } else if (e.kind == "symlink") {
      archive_entry_set_filetype(entry.get(), AE_IFLNK);
      archive_entry_set_perm(entry.get(), 0777);
      archive_entry_set_symlink(entry.get(), e.data.c_str());
    } else if (e.kind == "hardlink") {
      archive_entry_set_filetype(entry.get(), AE_IFREG);
      archive_entry_set_hardlink(entry.get(), e.data.c_str());
      archive_entry_set_size(entry.get(), 0);
    } else if (e.kind == "chardev") {
      archive_entry_set_filetype(entry.get(), AE_IFCHR);
      archive_entry_set_rdevmajor(entry.get(), 1);
      archive_entry_set_rdevminor(entry.get(), 3);
    } else {
      throw std::runtime_error("unknown archive entry kind " + e.kind);
    }
    check(archive_write_header(a.get(), entry.get()));
    if (!body.empty() && archive_write_data(a.get(), body.data(), body.size()) != static_cast<la_ssize_t>(body.size()))
      check(ARCHIVE_FATAL);
    const std::string block(1 << 20, '\0');
    for (std::int64_t left = zeros; left > 0;) {
      auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size())));
      if (archive_write_data(a.get(), block.data(), n) != static_cast<la_ssize_t>(n)) check(ARCHIVE_FATAL);
      left -= static_cast<std::int64_t>(n);
    }
  }
  check(archive_write_close(a.get()));
}
#else
inline void make_archive(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries) {
  static constexpr const char* kScript = R"PY(
import sys, zipfile, tarfile, io
out = sys.argv[1]
rows = [(k, n, bytes.fromhex(d).decode('latin-1'), m) for k, n, d, m in (l.split('\t') for l in sys.stdin.read().split('\n') if l)]
if out.endswith('.zip'):
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        for kind, name, data, mode in rows:
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            if kind == 'symlink':
                info.external_attr = (0o120777 << 16)
                z.writestr(info, data)
            elif kind == 'zeros':
                info.external_attr = (0o100000 | int(mode, 8)) << 16
                with z.open(info, 'w', force_zip64=True) as f:
                    left = int(data)
                    while left > 0:
                        n = min(left, 1 << 20); f.write(b'\0' * n); left -= n
            else:
                info.external_attr = (0o100000 | int(mode, 8)) << 16
                z.writestr(info, data.encode('latin-1'))
else:
    with tarfile.open(out, 'w:gz') as t:
        for kind, name, data, mode in rows:
            info = tarfile.TarInfo(name)
            info.mode = int(mode, 8)
            if kind == 'file':
                b = data.encode('latin-1'); info.size = len(b); t.addfile(info, io.BytesIO(b))
            elif kind == 'symlink':
                info.type = tarfile.SYMTYPE; info.linkname = data; t.addfile(info)
            elif kind == 'hardlink':
                info.type = tarfile.LNKTYPE; info.linkname = data; t.addfile(info)
            elif kind == 'chardev':
                info.type = tarfile.CHRTYPE; info.devmajor = 1; info.devminor = 3; t.addfile(info)
)PY";
  std::string input;
  for (const auto& e : entries) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", e.mode);
    std::string hex;
    for (unsigned char c : e.data) {
      static constexpr char kHex[] = "0123456789abcdef";
      hex.push_back(kHex[c >> 4]);
      hex.push_back(kHex[c & 15]);
    }
    input += e.kind + "\t" + e.name + "\t" + hex + "\t" + mode + "\n";
  }
  platform::SpawnOptions run;
  run.program = "python3";
  run.args = {"-c", kScript, out.string()};
  run.stdin_mode = platform::Stdio::Pipe;
  auto result = platform::run_process(run, {}, input);
  if (!result || !result->status.success())
    throw std::runtime_error("python3 could not make the archive: " + (result ? result->stderr_data : result.error()));
}
#endif

}  // namespace vantreel::services::local_llm::test
