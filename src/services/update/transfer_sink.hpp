#pragma once
// Where a download's bytes go: written to its file and hashed, each on a thread of its own, so
// the thread that receives them only receives (hashing a download costs about as much as
// receiving it over TLS, and writing it a good part of that).
//
// `add` copies the bytes into one of a few buffers and hands each full one to the writer and the
// hasher, which take the buffers in order; a buffer is used again once both are done with it,
// and when every buffer is taken `add` waits (memory stays bounded). After a write failed, `add`
// answers false and keeps nothing more: the transfer is to stop. `finish` hands over the rest and
// waits until every byte added is written and hashed (or the writing failed); only then may the
// file be closed and the digest finalised. One thread calls `add` and `finish`; destroying the
// object finishes it.
#include <openssl/evp.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "utils/platform/file_io.hpp"

namespace vantreel::services::update {

class TransferSink {
 public:
  static constexpr std::size_t kBufferBytes = 1u << 20;
  static constexpr std::size_t kBuffers = 16;

  struct Outcome {
    bool write_failed = false;
    bool hash_failed = false;
  };

  // `md` is initialised by the caller; both it and `write` outlive this object. `write` is
  // called on the writer thread only.
  TransferSink(EVP_MD_CTX* md, const platform::WriteChunk& write);
  ~TransferSink();
  TransferSink(const TransferSink&) = delete;
  TransferSink& operator=(const TransferSink&) = delete;

  bool add(std::string_view bytes);
  Outcome finish();

 private:
  struct Buffer {
    std::string bytes;
    int users = 0;  // of writer and hasher, how many still have it
  };
  Buffer* take_free_buffer();
  void hand_over();
  void serve(std::deque<Buffer*>& queue, bool writer);

  EVP_MD_CTX* md_;
  const platform::WriteChunk& write_;
  std::vector<std::unique_ptr<Buffer>> buffers_;
  Buffer* filling_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Buffer*> to_write_, to_hash_;
  std::vector<Buffer*> free_;
  bool done_ = false;
  bool write_failed_ = false;
  bool hash_failed_ = false;
  std::thread writer_, hasher_;  // last: they start once the rest is there
};

}  // namespace vantreel::services::update
