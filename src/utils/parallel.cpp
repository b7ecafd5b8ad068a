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

namespace vantreel {

namespace {

constexpr std::size_t kMaxWidth = 16;

// One parallel_for call. Pool threads hold it shared: a helper that starts after every item was
// taken finds nothing to do and touches only this state, never the caller's function.
struct Batch {
  std::size_t n = 0;
  const std::function<void(std::size_t)>* fn = nullptr;
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_done;
  std::size_t finished = 0;
  std::exception_ptr error;
};

// Takes items until none are left; reports how many this thread ran.
void run_items(Batch& batch) {
  std::size_t ran = 0;
  for (;;) {
    std::size_t i = batch.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= batch.n) break;
    try {
      (*batch.fn)(i);
    } catch (...) {
      std::lock_guard lock(batch.mutex);
      if (!batch.error) batch.error = std::current_exception();
    }
    ++ran;
  }
  if (ran == 0) return;
  std::lock_guard lock(batch.mutex);
  batch.finished += ran;
  if (batch.finished == batch.n) batch.all_done.notify_all();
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
  std::size_t helpers = pool_stopped.load(std::memory_order_acquire) ? 0 : std::min(n, parallel_width()) - 1;
  for (std::size_t h = 0; h < helpers; ++h) {
    boost::asio::post(shared_pool(), [batch] { run_items(*batch); });
  }
  run_items(*batch);
  std::unique_lock lock(batch->mutex);
  batch->all_done.wait(lock, [&] { return batch->finished == batch->n; });
  if (batch->error) std::rethrow_exception(batch->error);
}

}  // namespace vantreel
