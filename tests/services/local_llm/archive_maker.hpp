#pragma once
// Archives for the unpacking and installer tests, written by Debian's python3 (zipfile, tarfile)
// from a small description: one entry per line, "kind<TAB>name<TAB>data-or-target[<TAB>mode]".
// Kinds: file, zeros (data = a byte count), symlink, hardlink, chardev. Throws when python fails.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "utils/platform/process.hpp"

namespace vantreel::services::local_llm::test {

struct ArchiveEntry {
  std::string kind;  // "file", "zeros", "symlink", "hardlink", "chardev"
  std::string name;
  std::string data;  // the content, the byte count of "zeros", or a link's target
  int mode = 0644;
};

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

}  // namespace vantreel::services::local_llm::test
