#include "services/update/transfer_sink.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <random>

namespace vantreel::services::update {
namespace {

using Md = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

Md sha256() {
  Md md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  return md;
}

std::string hex(EVP_MD_CTX* md) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md, sum, &len);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", sum[i]);
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Md md = sha256();
  EVP_DigestUpdate(md.get(), bytes.data(), bytes.size());
  return hex(md.get());
}

// Bytes added in pieces of any size, more of them than the buffers hold at once, are written
// and hashed whole and in order, however the pieces fall on the buffers.
TEST(TransferSink, PiecesOfAnySizeAreWrittenAndHashedInOrder) {
  std::string data(TransferSink::kBufferBytes * (TransferSink::kBuffers + 2) + 12345, '\0');
  std::mt19937_64 rng(3);
  for (auto& c : data) c = static_cast<char>(rng());
  struct Case {
    const char* what;
    std::vector<std::size_t> pieces;  // repeated until the data is used up
  } cases[] = {
      {"curl-sized pieces", {16384}},
      {"odd sizes", {1, 7, 4093, TransferSink::kBufferBytes + 1}},
      {"a buffer each", {TransferSink::kBufferBytes}},
      {"larger than a buffer", {3u << 20}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string_view want = c.pieces.empty() ? std::string_view() : std::string_view(data);
    Md md = sha256();
    std::string written;
    platform::WriteChunk write = [&](std::string_view piece) {
      written.append(piece);
      return true;
    };
    {
      TransferSink sink(md.get(), write);
      for (std::size_t at = 0, i = 0; at < want.size(); at += c.pieces[i++ % c.pieces.size()]) {
        ASSERT_TRUE(sink.add(want.substr(at, c.pieces[i % c.pieces.size()])));
      }
      auto outcome = sink.finish();
      EXPECT_FALSE(outcome.write_failed);
      EXPECT_FALSE(outcome.hash_failed);
    }
    EXPECT_TRUE(written == want);
    EXPECT_EQ(hex(md.get()), sha256_hex(want));
  }
}

// A write that fails stops the transfer: `add` soon answers false and never waits for a buffer
// that will not come back, and the outcome says so.
TEST(TransferSink, AFailedWriteStopsTheAddsWithoutHanging) {
  Md md = sha256();
  int writes = 0;
  platform::WriteChunk write = [&](std::string_view) { return ++writes < 2; };
  TransferSink sink(md.get(), write);
  const std::string piece(16384, 'x');
  bool refused = false;
  for (int i = 0; i < 4096 && !refused; ++i) refused = !sink.add(piece);  // 64 MiB at most
  EXPECT_TRUE(refused);
  EXPECT_TRUE(sink.finish().write_failed);
  EXPECT_EQ(writes, 2);
}

}  // namespace
}  // namespace vantreel::services::update
