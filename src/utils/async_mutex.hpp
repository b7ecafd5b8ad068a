#pragma once
// A mutex for coroutines: `co_await m.lock()` waits without blocking a thread, and the holder may
// keep it across waits. Waiters are served in arrival order. Built on a one-slot Asio channel:
// taking the lock fills the slot, a second taker waits until the holder empties it again. It is
// the locked kind of channel: takers and holders run on different threads of the run time, and
// the plain channel is not safe to share between threads.
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "utils/runtime.hpp"

namespace vantreel {

class AsyncMutex {
 public:
  AsyncMutex() : slot_(boost::asio::system_executor(), 1) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  class Guard {
   public:
    explicit Guard(AsyncMutex* m = nullptr) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_) m_->unlock();
    }

   private:
    AsyncMutex* m_;
  };

  Awaitable<void> lock() {
    auto op = slot_.async_send(boost::system::error_code{}, boost::asio::use_awaitable);
    co_await std::move(op);
  }
  Awaitable<Guard> scoped() {
    auto op = lock();
    co_await std::move(op);
    co_return Guard(this);
  }
  // Only the holder calls it.
  void unlock() {
    slot_.try_receive([](boost::system::error_code) {});
  }

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> slot_;
};

}  // namespace vantreel
