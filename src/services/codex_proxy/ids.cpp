#include "services/codex_proxy/ids.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <random>

namespace vantreel::services::codex_proxy {
namespace {

constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// 252 = 7 * 36: bytes at or above it are rejected so every symbol is equally likely.
constexpr std::uint8_t kRejectFrom = 252;

// A per-thread generator (xoshiro256**) seeded once from OpenSSL's generator, itself seeded by
// the operating system. Ids must not repeat, not stay secret, and the cryptographic generator's
// draws were a fixed cost of every streamed answer.
struct RandomBytes {
  std::array<std::uint64_t, 4> state{};
  std::uint64_t word = 0;
  int left = 0;  // bytes of `word` not taken yet

  RandomBytes() {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(state.data()), static_cast<int>(sizeof state)) != 1) {
      // OpenSSL's generator failed to seed: take the seed from the OS device directly.
      std::random_device device;
      for (auto& s : state) s = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
    if ((state[0] | state[1] | state[2] | state[3]) == 0) state[0] = 1;  // the one state it cannot leave
  }

  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  std::uint64_t next() {
    const std::uint64_t result = rotl(state[1] * 5, 7) * 9;
    const std::uint64_t t = state[1] << 17;
    state[2] ^= state[0];
    state[3] ^= state[1];
    state[1] ^= state[2];
    state[0] ^= state[3];
    state[2] ^= t;
    state[3] = rotl(state[3], 45);
    return result;
  }

  std::uint8_t take() {
    if (left == 0) {
      word = next();
      left = 8;
    }
    const auto b = static_cast<std::uint8_t>(word);
    word >>= 8;
    --left;
    return b;
  }
};

thread_local RandomBytes t_random;

}  // namespace

void random_base36(std::size_t count, std::string& out) {
  out.reserve(out.size() + count);
  while (count > 0) {
    std::uint8_t b = t_random.take();
    if (b >= kRejectFrom) continue;
    out.push_back(kAlphabet[b % 36]);
    --count;
  }
}

std::string new_response_id() {
  std::string id = "resp_";
  random_base36(16, id);
  return id;
}

std::string new_call_id() {
  std::string id = "call_";
  random_base36(10, id);
  return id;
}

}  // namespace vantreel::services::codex_proxy
