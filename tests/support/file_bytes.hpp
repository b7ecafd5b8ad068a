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

// A C stream on the file (for libraries that write through FILE*), opened for writing.
inline std::FILE* open_for_writing(const std::filesystem::path& p) {
#ifdef _WIN32
  return ::_wfopen(p.c_str(), L"wb");
#else
  return std::fopen(p.c_str(), "wb");
#endif
}

}  // namespace vantreel::testing
