#pragma once
// Between process.cpp and the process layer's back ends only.
#include "utils/platform/process.hpp"

namespace vantreel::platform::detail {

// Closes a pipe end of ours (a descriptor; on Windows a C run-time one) and leaves -1 in its
// place. Nothing for -1.
void close_fd(int& fd);

// The options of a detached start: a detached process has no pipes to us, so a piped stream goes
// to the null device instead.
SpawnOptions without_pipes(SpawnOptions options);

// One output stream being collected: all of it, or only its last `keep` bytes (kept below twice
// that while reading; `finish` cuts to the exact tail).
class StreamSink {
 public:
  StreamSink(std::string& data, std::uint64_t& total, std::optional<std::size_t> keep)
      : data_(data), total_(total), keep_(keep) {}
  void append(const char* bytes, std::size_t n);
  void finish();

 private:
  std::string& data_;
  std::uint64_t& total_;
  std::optional<std::size_t> keep_;
};

}  // namespace vantreel::platform::detail
