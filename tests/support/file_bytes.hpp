#pragma once
// Whole-file reads and writes for tests that look at or plant the files under the temporary home.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vantreel::testing {

// The file's bytes; empty when it cannot be read.
inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces the file's bytes, creating its folders first.
inline void write_all(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Makes the file `size` bytes long: a longer file loses its tail, a shorter one (or none) grows with
// zeros (a hole where the file system has them) through one NUL written as its last byte. Not
// resize_file: on Windows its runtime first walks every volume for the free space and reports any
// failure of that walk as "File too large", which Wine's volume list gives now and then.
inline void set_file_size(const std::filesystem::path& p, std::uintmax_t size) {
  std::error_code ec;
  const auto now = std::filesystem::file_size(p, ec);
  if (!ec && now >= size) {
    write_all(p, read_all(p).substr(0, static_cast<std::size_t>(size)));
    return;
  }
  if (ec) write_all(p, "");
  if (size == 0) return;
  std::fstream out(p, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(size - 1));
  out.put('\0');
}

// A C stream on the file (for libraries that write through FILE*), opened for writing.
inline std::FILE* open_for_writing(const std::filesystem::path& p) {
#ifdef _WIN32
  return ::_wfopen(p.c_str(), L"wb");
#else
  return std::fopen(p.c_str(), "wb");
#endif
}

}  // namespace vantreel::testing
