#include "utils/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace vantreel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Holders on every thread of the run time, and takers started from plain threads, as the model
// server's output readers do: never two inside at once, and every taker gets its turn.
TEST(AsyncMutex, OneHolderAtATimeAcrossThreads) {
  Runtime rt(4, 1);
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  long counter = 0;  // guarded by `mutex` only
  constexpr int kStarters = 4, kTasksEach = 250;

  auto task = [&]() -> Awaitable<void> {
    auto op = mutex.scoped();
    auto guard = co_await std::move(op);
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    ++counter;
    // Hold it across a wait, so other threads try to take it meanwhile.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    ++counter;
    inside.fetch_sub(1);
  };

  std::vector<std::future<void>> done;
  std::mutex done_mutex;
  std::vector<std::thread> starters;
  for (int s = 0; s < kStarters; ++s)
    starters.emplace_back([&] {
      for (int i = 0; i < kTasksEach; ++i) {
        auto f = asio::co_spawn(rt.executor(), task, asio::use_future);
        std::lock_guard lock(done_mutex);
        done.push_back(std::move(f));
      }
    });
  for (auto& t : starters) t.join();
  for (auto& f : done) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, 2L * kStarters * kTasksEach);
}

TEST(AsyncMutex, AWaiterGetsTheLockWhenTheHolderLetsGo) {
  Runtime rt(2, 1);
  AsyncMutex mutex;
  std::promise<void> held;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto holder = asio::co_spawn(
      rt.executor(),
      [&]() -> Awaitable<void> {
        auto op = mutex.scoped();
        auto guard = co_await std::move(op);
        held.set_value();
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (released.wait_for(0s) != std::future_status::ready) {
          timer.expires_after(5ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
      },
      asio::use_future);
  held.get_future().wait();
  auto waiter = asio::co_spawn(
      rt.executor(),
      [&]() -> Awaitable<void> {
        auto op = mutex.scoped();
        auto guard = co_await std::move(op);
      },
      asio::use_future);
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(holder.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiter.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace vantreel
