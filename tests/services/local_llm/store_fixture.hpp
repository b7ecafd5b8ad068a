#pragma once
// What the model-store tests share: a temporary home, one scripted loopback server standing in
// for every origin, short probe windows, and helpers for content and its digest.
#include <openssl/evp.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "services/local_llm/download_state.hpp"
#include "services/local_llm/source_ranking.hpp"
#include "services/local_llm/store_origins.hpp"
#include "support/file_bytes.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::local_llm::test {

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex.push_back(kHex[out[i] >> 4]);
    hex.push_back(kHex[out[i] & 15]);
  }
  return hex;
}

// Bytes that differ at every offset that matters (no repeating 64 KiB block).
inline std::string blob(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u + seed;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

struct EventLog {
  std::mutex mu;
  std::vector<DownloadProgress> events;
  ProgressSink sink() {
    return [this](const DownloadProgress& p) {
      std::lock_guard lock(mu);
      events.push_back(p);
    };
  }
  std::vector<DownloadProgress> with_status(std::string_view status) {
    std::lock_guard lock(mu);
    std::vector<DownloadProgress> out;
    for (const auto& e : events)
      if (e.status == status) out.push_back(e);
    return out;
  }
};

inline ProbeSettings quick_probes() {
  ProbeSettings p;
  p.window = std::chrono::milliseconds(300);
  p.model_timeout = std::chrono::milliseconds(2000);
  p.engine_timeout = std::chrono::milliseconds(2000);
  return p;
}

}  // namespace vantreel::services::local_llm::test
