#pragma once
// A buffer for reading files front to back, aligned for the system's copy. The kernel copies a
// read into user memory at a fraction of its speed when the destination is not aligned as the
// file offset it copies from is (measured here: 2.5 to 3 times the system time for a destination
// 8 or 16 bytes off a cache line), so the buffer starts on a cache line and each read goes to the
// byte congruent to its file offset: read_slot(offset).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace vantreel::services::usage {

inline constexpr std::size_t kReadAlign = 64;

// Where in the buffer the byte at `file_offset` goes when the buffer's first byte stands for a
// file offset that is a multiple of kReadAlign.
inline std::size_t read_slot(std::uint64_t file_offset) { return static_cast<std::size_t>(file_offset % kReadAlign); }

class ReadBuffer {
 public:
  char* data() { return bytes_.get(); }
  std::size_t size() const { return size_; }

  // At least `size` bytes, keeping the first `keep` bytes (keep <= size()).
  void grow(std::size_t size, std::size_t keep) {
    if (size <= size_) return;
    Bytes bigger(static_cast<char*>(::operator new(size, std::align_val_t{kReadAlign})));
    if (keep > 0) std::memcpy(bigger.get(), bytes_.get(), std::min(keep, size_));
    bytes_ = std::move(bigger);
    size_ = size;
  }
  // Gives the memory back when it holds more than `size` bytes.
  void shrink(std::size_t size) {
    if (size_ <= size) return;
    bytes_.reset();
    size_ = 0;
    grow(size, 0);
  }

 private:
  struct Free {
    void operator()(char* p) const { ::operator delete(p, std::align_val_t{kReadAlign}); }
  };
  using Bytes = std::unique_ptr<char, Free>;
  Bytes bytes_;
  std::size_t size_ = 0;
};

}  // namespace vantreel::services::usage
