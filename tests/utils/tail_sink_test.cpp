#include "utils/tail_sink.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vantreel {
namespace {

// Byte i of a stream that never repeats within a short window, so a wrong cut shows.
char byte_at(std::uint64_t i) { return static_cast<char>('a' + (i * 7 + i / 26) % 26); }

std::string stream_piece(std::uint64_t from, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t k = 0; k < n; ++k) s[k] = byte_at(from + k);
  return s;
}

TEST(TailSink, FiftyMegabytesInPiecesOfAnySizeNeverHoldMoreThanTwiceTheTail) {
  constexpr std::uint64_t kStream = 52'000'000;
  struct {
    const char* name;
    std::size_t keep;
    std::size_t piece;  // the pieces cycle through piece, piece*3+1, 1, as packets do
  } cases[] = {
      {"8000 in packets", 8000, 32768},
      {"8000 in small pieces", 8000, 511},
      {"pieces larger than the tail", 100, 4096},
      {"one byte", 1, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data;
    std::uint64_t total = 0;
    std::size_t most = 0;
    const std::size_t sizes[] = {c.piece, c.piece * 3 + 1, 1};
    std::string piece;
    for (std::uint64_t at = 0, i = 0; at < kStream; ++i) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizes[i % 3], kStream - at));
      piece = stream_piece(at, n);
      TailSink(data, total, c.keep).append(piece.data(), piece.size());
      most = std::max(most, data.size());
      at += n;
    }
    TailSink(data, total, c.keep).finish();
    EXPECT_LE(most, 2 * c.keep);
    EXPECT_EQ(total, kStream);
    EXPECT_EQ(data, stream_piece(kStream - c.keep, c.keep));
  }
}

TEST(TailSink, WithoutABoundOrWithinItEverythingIsKept) {
  for (std::optional<std::size_t> keep : {std::optional<std::size_t>(), std::optional<std::size_t>(100)}) {
    std::string data;
    std::uint64_t total = 0;
    for (const char* piece : {"abc", "", "defg"}) TailSink(data, total, keep).append(piece, std::char_traits<char>::length(piece));
    TailSink(data, total, keep).finish();
    EXPECT_EQ(data, "abcdefg");
    EXPECT_EQ(total, 7u);
  }
}

}  // namespace
}  // namespace vantreel
