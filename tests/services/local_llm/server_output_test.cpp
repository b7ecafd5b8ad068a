#include "services/local_llm/server_output.hpp"
#include "services/local_llm/server_state.hpp"

#include "support/fake_app.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace vantreel::services::local_llm {
namespace {

using namespace std::chrono_literals;

// The event lines a run delivered, and the server state's lines without their time stamps.
class ServerOutput : public ::testing::Test {
 protected:
  // The state is the program's one server state: each test starts from a fresh one and leaves
  // one behind (a test that set a running server would make the next start "already running").
  void SetUp() override {
    locked_state([](LlmServerState& s) { s = LlmServerState{}; });
  }
  void TearDown() override {
    // The readers and the watcher hand their work to this test's run time, which goes with it.
    EXPECT_TRUE(wait_server_watchers_idle(20s));
    locked_state([](LlmServerState& s) { s = LlmServerState{}; });
  }

  template <class F>
  int locked_state(F f) {
    auto task = [f]() -> Awaitable<void> {
      auto op = server_state().mutex.scoped();
      auto guard = co_await std::move(op);
      f(server_state().state);
    };
    boost::asio::co_spawn(app.runtime().executor(), task(), boost::asio::use_future).get();
    return 0;
  }

  ServerWatchContext context() {
    return {[this](std::string_view event, std::string payload) {
              std::lock_guard lock(mutex);
              EXPECT_EQ(event, "local-llm-stdout");
              events.push_back(nlohmann::json::parse(payload).get<std::string>());
            },
            &app.runtime()};
  }

  std::uint32_t start(std::vector<std::string> args) {
    platform::SpawnOptions o;
    o.program = VANTREEL_STUB_LLAMA_SERVER;
    o.args = std::move(args);
    auto child = platform::Child::spawn(o);
    EXPECT_TRUE(child.ok());
    auto pid = static_cast<std::uint32_t>(child->pid());
    locked_state([pid](LlmServerState& s) {
      s.child_pid = pid;
      s.info.running = true;
      s.info.pid = pid;
    });
    auto run = std::make_shared<ServerRun>();
    run->finish_start();  // a server that serves: its end is reported as a stop or a crash
    spawn_server_watchers(std::move(*child), pid, context(), run);
    return pid;
  }

  // Waits until the state is no longer running (the exit reset ran) or the limit passes.
  void wait_for_reset() {
    for (int i = 0; i < 500; ++i) {
      bool running = true;
      locked_state([&](LlmServerState& s) { running = s.child_pid.has_value(); });
      if (!running) return;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "no exit reset";
  }

  std::vector<std::string> log_texts() {
    std::vector<std::string> out;
    locked_state([&](LlmServerState& s) {
      for (const auto& l : s.logs) out.push_back(l.substr(l.find("] ") + 2));
    });
    return out;
  }
  // Waits (boundedly) until `n` events have arrived: the readers end beside the watcher.
  void wait_for_events(std::size_t n) {
    for (int i = 0; i < 300 && events_now().size() < n; ++i) std::this_thread::sleep_for(10ms);
  }
  std::vector<std::string> events_now() {
    std::lock_guard lock(mutex);
    return events;
  }

  testing::FakeApp app;
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST_F(ServerOutput, LinesArriveWholeWithoutLineEndsAndAfterInvalidUtf8) {
  start({"lines"});
  wait_for_reset();
  wait_for_events(5);
  auto ev = events_now();
  std::vector<std::string> out;
  for (const auto& e : ev)
    if (e != "err") out.push_back(e);
  EXPECT_EQ(out, (std::vector<std::string>{"one", "two", "\xEF\xBF\xBD\xEF\xBF\xBD bad", "last"}));
  EXPECT_EQ(std::count(ev.begin(), ev.end(), "err"), 1);
  for (int i = 0; i < 300 && log_texts().size() < 5; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(log_texts().size(), 5u);
  EXPECT_FALSE(local_server_snapshot().running);
}

TEST_F(ServerOutput, EveryLineOfEachStreamInOrder) {
  start({"count", "400"});
  wait_for_reset();
  std::vector<std::string> logs;
  for (int i = 0; i < 200 && logs.size() < 800; ++i) {
    std::this_thread::sleep_for(10ms);
    logs = log_texts();
  }
  ASSERT_EQ(logs.size(), 800u);
  int next_out = 0, next_err = 0;
  for (const auto& l : logs) {
    if (l.rfind("out ", 0) == 0) EXPECT_EQ(l, "out " + std::to_string(next_out++));
    else EXPECT_EQ(l, "err " + std::to_string(next_err++));
  }
  EXPECT_EQ(next_out, 400);
  EXPECT_EQ(next_err, 400);
}

TEST_F(ServerOutput, CrashGivesTwoEventLinesAndTheCrashLine) {
  start({"crash"});
  wait_for_reset();
  wait_for_events(4);
  // The watcher waits for the reader, so the crash lines follow the output that explains it.
  EXPECT_EQ(events_now(), (std::vector<std::string>{"loading model", "out of memory", std::string(kCrashEventLine),
                                                    std::string(kRestartEventLine)}));
  auto logs = log_texts();
  EXPECT_NE(std::find(logs.begin(), logs.end(), std::string(kCrashLogLine)), logs.end());
  EXPECT_FALSE(local_server_snapshot().running);
}

TEST_F(ServerOutput, RequestedStopIsNoCrash) {
  auto pid = start({"sleep"});
  for (int i = 0; i < 200 && events_now().empty(); ++i) std::this_thread::sleep_for(10ms);
  note_requested_stop(pid);
  platform::kill_process_tree(static_cast<pid_t>(pid));
  ASSERT_TRUE(wait_server_watchers_idle(20s));
  EXPECT_FALSE(local_server_snapshot().running);
  EXPECT_EQ(events_now(), std::vector<std::string>{"ready"});
  auto logs = log_texts();
  EXPECT_EQ(std::find(logs.begin(), logs.end(), std::string(kCrashLogLine)), logs.end());
}

TEST_F(ServerOutput, ResetForAnotherPidChangesNothing) {
  locked_state([](LlmServerState& s) {
    s.child_pid = 7;
    s.info.running = true;
  });
  boost::asio::co_spawn(app.runtime().executor(), reset_server_state_after_exit(8, true), boost::asio::use_future).get();
  bool running = false;
  locked_state([&](LlmServerState& s) { running = s.info.running && s.child_pid == 7u && s.logs.empty(); });
  EXPECT_TRUE(running);
}

TEST(ServerLog, KeepsTheNewestThousandLines) {
  LlmServerState st;
  for (int i = 0; i < 1001; ++i) push_server_log(st, "line " + std::to_string(i));
  ASSERT_EQ(st.logs.size(), 1000u);
  EXPECT_TRUE(st.logs.front().ends_with("] line 1"));
  EXPECT_TRUE(st.logs.back().ends_with("] line 1000"));
  EXPECT_EQ(st.logs.back().size(), std::string("[12:34:56] line 1000").size());
  EXPECT_EQ(st.logs.back()[0], '[');
}

}  // namespace
}  // namespace vantreel::services::local_llm
