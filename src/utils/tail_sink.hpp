#pragma once
// One output stream collected as it arrives, by every runner that shows a command's output (child
// processes here, commands on saved servers): all of it, or only its last `keep` bytes. With a
// bound the kept text is cut back to its last `keep` bytes whenever it passes twice that, so a
// stream of any length costs at most 2 * keep bytes while it runs; `finish` cuts to the exact tail.
// `total` counts every byte that arrived, kept or not.
//
// The sink only refers to its text and count: it can be made afresh for each piece.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vantreel {

class TailSink {
 public:
  TailSink(std::string& data, std::uint64_t& total, std::optional<std::size_t> keep)
      : data_(data), total_(total), keep_(keep) {}
  void append(const char* bytes, std::size_t n);
  void finish();

 private:
  std::string& data_;
  std::uint64_t& total_;
  std::optional<std::size_t> keep_;
};

}  // namespace vantreel
