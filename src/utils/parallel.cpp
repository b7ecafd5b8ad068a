#include "utils/parallel.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantreel {

namespace {

constexpr std::size_t kMaxWidth = 16;

// One parallel_for call. Pool threads hold it shared: a helper that starts after every item was
// taken finds nothing to do and touches only this state, never the caller's function.
struct Batch {
  std::size_t n = 0;
  const std::function<void(std::size_t)>* fn = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  std::mutex mutex;
  std::condition_variable all_done;
  std::exception_ptr error;
};

// Runs the next item of the batch; false when none was left.
bool run_one(Batch& batch) {
  const std::size_t i = batch.next.fetch_add(1, std::memory_order_relaxed);
  if (i >= batch.n) return false;
  try {
    (*batch.fn)(i);
  } catch (...) {
    std::lock_guard lock(batch.mutex);
    if (!batch.error) batch.error = std::current_exception();
  }
  if (batch.finished.fetch_add(1, std::memory_order_acq_rel) + 1 == batch.n) {
    std::lock_guard lock(batch.mutex);
    batch.all_done.notify_all();
  }
  return true;
}

// The batches with items left. Pool threads share themselves out over them, an item at a time,
// so a call that comes while another keeps the pool busy gets its share of the threads at once
// instead of only its caller until the other call ends.
class OpenBatches {
 public:
  void open(const std::shared_ptr<Batch>& batch) {
    std::lock_guard lock(mutex_);
    batches_.push_back(batch);
    count_.store(batches_.size(), std::memory_order_relaxed);
  }
  void close(const Batch* batch) {
    std::lock_guard lock(mutex_);
    std::erase_if(batches_, [&](const std::shared_ptr<Batch>& b) { return b.get() == batch; });
    count_.store(batches_.size(), std::memory_order_relaxed);
  }
  // The next open batch in turn, or none when none is open; `current`, a batch that still had an
  // item, is kept while at most one batch is open.
  std::shared_ptr<Batch> pick(std::shared_ptr<Batch> current) {
    if (current && count_.load(std::memory_order_relaxed) <= 1) return current;
    std::lock_guard lock(mutex_);
    if (batches_.empty()) return nullptr;
    turn_ = (turn_ + 1) % batches_.size();
    return batches_[turn_];
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Batch>> batches_;
  std::atomic<std::size_t> count_{0};
  std::size_t turn_ = 0;
};

OpenBatches& open_batches() {
  static auto* all = new OpenBatches;  // never destroyed, like the pool
  return *all;
}

// A pool thread's share of the work: items of the open batches in turn until none has any left.
void help(std::shared_ptr<Batch> batch) {
  for (;;) {
    if (run_one(*batch)) {
      batch = open_batches().pick(std::move(batch));
    } else {
      open_batches().close(batch.get());
      batch = open_batches().pick(nullptr);
    }
    if (!batch) return;
  }
}

std::atomic<bool> pool_stopped{false};

boost::asio::thread_pool& shared_pool() {
  // Never destroyed: its threads sleep until the process ends.
  static auto* pool = new boost::asio::thread_pool(parallel_width() - 1);
  return *pool;
}

}  // namespace

void stop_parallel_pool() {
  pool_stopped.store(true, std::memory_order_release);
  shared_pool().join();
}

std::size_t parallel_width() {
  static const std::size_t width = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, kMaxWidth);
  return width;
}

void parallel_for(std::size_t n, const std::function<void(std::size_t)>& fn) {
  if (n == 0) return;
  if (n == 1) {
    fn(0);
    return;
  }
  auto batch = std::make_shared<Batch>();
  batch->n = n;
  batch->fn = &fn;
  open_batches().open(batch);
  std::size_t helpers = pool_stopped.load(std::memory_order_acquire) ? 0 : std::min(n, parallel_width()) - 1;
  for (std::size_t h = 0; h < helpers; ++h) {
    boost::asio::post(shared_pool(), [batch] { help(batch); });
  }
  // The caller takes only its own items, so it returns as soon as they are done.
  while (run_one(*batch)) {
  }
  open_batches().close(batch.get());
  std::unique_lock lock(batch->mutex);
  batch->all_done.wait(lock, [&] { return batch->finished.load(std::memory_order_acquire) == batch->n; });
  if (batch->error) std::rethrow_exception(batch->error);
}

}  // namespace vantreel
