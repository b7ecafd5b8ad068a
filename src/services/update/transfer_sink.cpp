#include "services/update/transfer_sink.hpp"

#include <algorithm>

namespace vantreel::services::update {

TransferSink::TransferSink(EVP_MD_CTX* md, const platform::WriteChunk& write)
    : md_(md),
      write_(write),
      writer_([this] { serve(to_write_, /*writer=*/true); }),
      hasher_([this] { serve(to_hash_, /*writer=*/false); }) {}

TransferSink::~TransferSink() { finish(); }

bool TransferSink::add(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!filling_) filling_ = take_free_buffer();
    if (!filling_) return false;  // the writing failed
    std::size_t n = std::min(bytes.size(), kBufferBytes - filling_->bytes.size());
    filling_->bytes.append(bytes.data(), n);
    bytes.remove_prefix(n);
    if (filling_->bytes.size() == kBufferBytes) hand_over();
  }
  std::lock_guard lock(mutex_);
  return !write_failed_;
}

TransferSink::Outcome TransferSink::finish() {
  if (writer_.joinable()) {
    if (filling_ && !filling_->bytes.empty()) hand_over();
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    writer_.join();
    hasher_.join();
  }
  return {write_failed_, hash_failed_};
}

TransferSink::Buffer* TransferSink::take_free_buffer() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return write_failed_ || !free_.empty() || buffers_.size() < kBuffers; });
  if (write_failed_) return nullptr;
  if (free_.empty()) {
    buffers_.push_back(std::make_unique<Buffer>());
    buffers_.back()->bytes.reserve(kBufferBytes);
    return buffers_.back().get();
  }
  Buffer* b = free_.back();
  free_.pop_back();
  b->bytes.clear();
  return b;
}

void TransferSink::hand_over() {
  {
    std::lock_guard lock(mutex_);
    filling_->users = 2;
    to_write_.push_back(filling_);
    to_hash_.push_back(filling_);
  }
  filling_ = nullptr;
  changed_.notify_all();
}

void TransferSink::serve(std::deque<Buffer*>& queue, bool writer) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return done_ || !queue.empty(); });
    if (queue.empty()) return;  // done, and every buffer served
    Buffer* b = queue.front();
    queue.pop_front();
    bool skip = writer ? write_failed_ : hash_failed_;
    lock.unlock();
    bool ok = skip || (writer ? write_(b->bytes) : EVP_DigestUpdate(md_, b->bytes.data(), b->bytes.size()) == 1);
    lock.lock();
    if (!ok) (writer ? write_failed_ : hash_failed_) = true;
    if (--b->users == 0) free_.push_back(b);
    changed_.notify_all();
  }
}

}  // namespace vantreel::services::update
