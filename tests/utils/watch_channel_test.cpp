#include "utils/watch_channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace vantreel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

template <class F>
auto run_on(Runtime& rt, F f) {
  return asio::co_spawn(asio::make_strand(rt.executor()), std::move(f), asio::use_future);
}

TEST(WatchChannel, AValueSentBeforeTheWaitCountsAsAChangeOnce) {
  Runtime rt(2, 1);
  auto [tx, rx] = make_watch_channel(false);
  EXPECT_FALSE(rx.current());
  EXPECT_TRUE(tx.has_receivers());
  tx.send(true);
  auto got = run_on(rt, [rx = rx]() mutable -> Awaitable<std::pair<bool, bool>> {
    bool first = co_await rx.changed();
    co_return std::pair{first, rx.current()};
  });
  ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(got.get(), std::pair(true, true));
}

TEST(WatchChannel, HasReceiversFollowsTheCopies) {
  std::optional<WatchSender<int>> tx;
  {
    auto [s, r] = make_watch_channel(1);
    tx.emplace(std::move(s));
    auto copy = r;
    EXPECT_TRUE(tx->has_receivers());
  }
  EXPECT_FALSE(tx->has_receivers());
}

TEST(WatchChannel, EveryReceiverWakesOnASendFromAnotherThread) {
  Runtime rt(4, 1);
  auto [tx, rx] = make_watch_channel(0);
  std::vector<std::future<int>> waits;
  for (int i = 0; i < 8; ++i)
    waits.push_back(run_on(rt, [r = rx]() mutable -> Awaitable<int> {
      bool changed = co_await r.changed();
      co_return changed ? r.current() : -1;
    }));
  std::this_thread::sleep_for(20ms);
  std::thread([&tx = tx] { tx.send(42); }).join();
  for (auto& w : waits) {
    ASSERT_EQ(w.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(w.get(), 42);
  }
}

TEST(WatchChannel, ClosedChannelAnswersFalseAtOnceOnEveryCall) {
  Runtime rt(2, 1);
  auto pair = make_watch_channel(false);
  auto rx = pair.second;
  auto waiting = run_on(rt, [r = rx]() mutable -> Awaitable<std::vector<bool>> {
    std::vector<bool> seen;
    for (int i = 0; i < 3; ++i) seen.push_back(co_await r.changed());
    co_return seen;
  });
  std::this_thread::sleep_for(20ms);
  pair.first.send(true);
  {
    auto gone = std::move(pair.first);  // the last sender goes away
  }
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  // The value sent before the close is still seen; then the close.
  EXPECT_EQ(waiting.get(), (std::vector<bool>{true, false, false}));
  EXPECT_TRUE(rx.current());
}

TEST(WatchChannel, AWaitRacedAgainstATimerIsCancelledCleanly) {
  Runtime rt(2, 1);
  auto [tx, rx] = make_watch_channel(false);
  auto raced = run_on(rt, [r = rx]() mutable -> Awaitable<std::size_t> {
    asio::steady_timer t(co_await asio::this_coro::executor, 10ms);
    auto either = (r.changed() || t.async_wait(asio::use_awaitable));
    auto res = co_await std::move(either);
    co_return res.index();
  });
  ASSERT_EQ(raced.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(raced.get(), 1u);  // the timer won; the cancelled wait left nothing behind
  tx.send(true);               // wakes no one, touches nothing freed
  auto later = run_on(rt, [r = rx]() mutable -> Awaitable<bool> { co_return co_await r.changed(); });
  ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(later.get());
}

}  // namespace
}  // namespace vantreel
