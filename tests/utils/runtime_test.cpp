#include "utils/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <future>
#include <stdexcept>
#include <thread>

namespace vantreel {
namespace {

TEST(Runtime, OneThreadPerLogicalProcessorByDefault) {
  Runtime rt;
  EXPECT_EQ(rt.thread_count(), std::max(1u, std::thread::hardware_concurrency()));
}

TEST(Runtime, RunBlockingUsesThePoolAndResumesOnTheRunTime) {
  Runtime rt(2, 2);
  std::promise<std::tuple<int, bool, bool, std::string>> done;
  boost::asio::co_spawn(
      rt.io(),
      [&]() -> Awaitable<void> {
        bool on_pool = false;
        int v = co_await rt.run_blocking([&] {
          on_pool = !rt.io().get_executor().running_in_this_thread();
          return 41 + 1;
        });
        bool back_on_io = rt.io().get_executor().running_in_this_thread();
        std::string failure;
        try {
          co_await rt.run_blocking([]() -> int { throw std::runtime_error("blocked work failed"); });
        } catch (const std::exception& e) {
          failure = e.what();
        }
        int side = 0;
        co_await rt.run_blocking([&] { side = 7; });
        done.set_value({v + side - 7, on_pool, back_on_io, failure});
      },
      boost::asio::detached);
  auto [v, on_pool, back_on_io, failure] = done.get_future().get();
  EXPECT_EQ(v, 42);
  EXPECT_TRUE(on_pool);
  EXPECT_TRUE(back_on_io);
  EXPECT_EQ(failure, "blocked work failed");
}

TEST(Runtime, StopEndsTheThreads) {
  Runtime rt(3, 1);
  rt.stop();
  rt.join();
  rt.stop();  // a second stop is harmless
}

}  // namespace
}  // namespace vantreel
