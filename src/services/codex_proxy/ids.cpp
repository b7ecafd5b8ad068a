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

// A per-thread buffer of random bytes from OpenSSL's generator (seeded from the OS).
struct RandomBytes {
  std::array<std::uint8_t, 256> buffer{};
  std::size_t next = buffer.size();

  std::uint8_t take() {
    if (next == buffer.size()) {
      if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
        // OpenSSL's generator failed to seed: fall back to the OS device directly.
        std::random_device device;
        for (auto& b : buffer) b = static_cast<std::uint8_t>(device());
      }
      next = 0;
    }
    return buffer[next++];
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
