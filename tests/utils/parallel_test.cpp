#include "utils/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantreel {
namespace {

// Calls from several threads at once, some of them nesting calls inside their items as the
// session reads do: every item of every call runs exactly once, and each call returns only when
// its own items have all run.
TEST(ParallelFor, OverlappingAndNestedCallsRunEachItemOnce) {
  constexpr std::size_t kCallers = 6, kItems = 200, kInner = 7;
  std::vector<std::vector<std::atomic<int>>> runs(kCallers);
  for (auto& r : runs) r = std::vector<std::atomic<int>>(kItems * kInner);
  std::vector<std::thread> callers;
  std::atomic<int> short_returns{0};
  for (std::size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int round = 0; round < 5; ++round) {
        std::vector<std::atomic<int>> done(kItems);
        parallel_for(kItems, [&](std::size_t i) {
          parallel_for(kInner, [&](std::size_t j) { runs[c][i * kInner + j].fetch_add(1); });
          done[i].store(1);
        });
        for (auto& d : done) short_returns += d.load() != 1;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(short_returns.load(), 0);
  for (const auto& r : runs) {
    for (const auto& n : r) ASSERT_EQ(n.load(), 5);
  }
}

// The first exception is thrown again once every item has run, while another call keeps going.
TEST(ParallelFor, AnItemsExceptionReachesItsOwnCallerAfterTheRest) {
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> other{0};
  std::thread busy([&] {
    while (!stop.load()) parallel_for(64, [&](std::size_t) { other.fetch_add(1); });
  });
  // The other call is under way before this one starts (a thread may be slow to start).
  while (other.load() == 0) std::this_thread::yield();
  std::atomic<int> ran{0};
  EXPECT_THROW(parallel_for(100,
                            [&](std::size_t i) {
                              ran.fetch_add(1);
                              if (i % 10 == 3) throw std::runtime_error("item");
                            }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 100);
  stop.store(true);
  busy.join();
}

}  // namespace
}  // namespace vantreel
