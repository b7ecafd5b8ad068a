#include "services/agent/local_command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "helpers.hpp"
#include "support/file_bytes.hpp"
#include "support/log_capture.hpp"
#include "utils/platform/process.hpp"
#include "support/posix_only.hpp"

using namespace std::chrono_literals;

namespace vantreel::services::agent {
namespace {

using test::run_sync;

bool proc_exists(pid_t pid) {
  // A zombie still has an entry; it counts as gone.
  std::string stat = testing::read_all("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  auto close = stat.rfind(')');
  return close != std::string::npos && stat.substr(close + 2, 1) != "Z";
}

template <class F>
bool eventually(F f, std::chrono::milliseconds bound = 5s) {
  for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(20ms))
    if (f()) return true;
  return f();
}

class LocalCommand : public ::testing::Test {
 protected:
  Runtime rt{2, 2};
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("agent-local-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(LocalCommand, RunsInShAndShapesTheResult) {
  VANTREEL_POSIX_ONLY("the local commands run in /bin/sh");
  struct {
    const char* command;
    ToolOutcome expected;
  } cases[] = {
      {"echo hi; echo err 1>&2", {"hi\n\n--- stderr ---\nerr\n", true}},
      {"true", {"Command completed (exit code: 0)", true}},
      {"exit 3", {"Command completed (exit code: 3)", false}},
      {"echo listing; exit 2", {"listing\n", false}},
      {"printf '\\377ok'", {"\xEF\xBF\xBDok", true}},  // invalid UTF-8 becomes U+FFFD
      {"kill -KILL $$", {"Command completed (exit code: 137)", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(run_sync(rt, exec_local_command(rt, c.command)), c.expected);
  }
}

TEST_F(LocalCommand, APasswordGivenToSudoNeverReachesTheLog) {
  VANTREEL_POSIX_ONLY("the local commands run in /bin/sh");
  testing::LogCapture log;
  std::string command = "true || echo 'hunter2' | sudo -S apt-get update";
  EXPECT_TRUE(run_sync(rt, exec_local_command(rt, command)).success);
  for (const auto& m : log.messages()) EXPECT_EQ(m.find("hunter2"), std::string::npos) << m;
  EXPECT_TRUE(log.contains("[AgentTools] Local exec: (" + std::to_string(command.size()) +
                           "-byte command that gives sudo a password; not logged)"));
}

TEST_F(LocalCommand, BlockedCommandsNeverStartAndAreLogged) {
  testing::LogCapture log;
  auto marker = dir / "ran";
  std::string command = "touch " + marker.string() + "; TaskKill /im x.exe";
  auto r = run_sync(rt, exec_local_command(rt, command));
  EXPECT_EQ(r, ToolOutcome::fail("Command blocked: contains 'taskkill'. This operation could damage Vantreel or user "
                                 "data."));
  EXPECT_FALSE(std::filesystem::exists(marker));
  auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "[AgentTools] Local exec: " + command);
  EXPECT_EQ(records[1].level, log::Level::Warn);
  EXPECT_EQ(records[1].message, "[AgentTools] BLOCKED dangerous command: " + command);
  EXPECT_EQ(records[1].target, "vantreel_core::services::agent_tools");
}

TEST_F(LocalCommand, ShellThatCannotStartIsAFailureText) {
  LocalCommandOptions o;
  o.shell = (dir / "no-such-shell").string();
  auto r = run_sync(rt, exec_local_command(rt, "echo hi", {}, o));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.output.rfind("Failed to execute command: ", 0), 0u) << r.output;
}

// The shell starts a grandchild and waits; both must be gone once the call returns.
struct Tree {
  pid_t shell = 0, sleeper = 0;
};
Tree read_tree(const std::filesystem::path& pids) {
  std::istringstream in(testing::read_all(pids));
  Tree t;
  in >> t.shell >> t.sleeper;
  return t;
}

TEST_F(LocalCommand, TimeLimitEndsTheWholeTree) {
  VANTREEL_POSIX_ONLY("the local commands run in /bin/sh");
  auto pids = dir / "pids";
  LocalCommandOptions o;
  o.short_limit_secs = 1;
  o.kill_grace = 300ms;
  std::string command = "sleep 1000 & echo $$ $! > " + pids.string() + "; wait";
  auto r = run_sync(rt, exec_local_command(rt, command, {}, o));
  EXPECT_EQ(r, ToolOutcome::fail("Command timed out after 1s"));
  Tree t = read_tree(pids);
  ASSERT_GT(t.sleeper, 0);
  EXPECT_TRUE(eventually([&] { return !proc_exists(t.shell) && !proc_exists(t.sleeper); }));
}

TEST_F(LocalCommand, LongLimitAppliesToLongRunningCommands) {
  VANTREEL_POSIX_ONLY("the local commands run in /bin/sh");
  LocalCommandOptions o;
  o.short_limit_secs = 0;  // would end at once
  o.long_limit_secs = 20;
  auto r = run_sync(rt, exec_local_command(rt, "echo nohup-free; : nohup", {}, o));
  EXPECT_EQ(r, ToolOutcome::ok("nohup-free\n"));
}

TEST_F(LocalCommand, CancelEndsTheWholeTree) {
  VANTREEL_POSIX_ONLY("the local commands run in /bin/sh");
  auto pids = dir / "pids";
  std::stop_source cancel;
  LocalCommandOptions o;
  o.kill_grace = 300ms;
  std::string command = "sleep 1000 & echo $$ $! > " + pids.string() + "; wait";
  auto pending = boost::asio::co_spawn(rt.io(), exec_local_command(rt, command, cancel.get_token(), o),
                                       boost::asio::use_future);
  ASSERT_TRUE(eventually([&] { return read_tree(pids).sleeper > 0; }));
  Tree t = read_tree(pids);
  EXPECT_TRUE(proc_exists(t.sleeper));
  cancel.request_stop();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(pending.get(), ToolOutcome::fail("Command cancelled"));
  EXPECT_TRUE(eventually([&] { return !proc_exists(t.shell) && !proc_exists(t.sleeper); }));
}

}  // namespace
}  // namespace vantreel::services::agent
