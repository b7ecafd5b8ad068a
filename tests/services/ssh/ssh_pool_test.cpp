#include "services/ssh/ssh_pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <future>
#include <thread>

#include "services/secret_envelope.hpp"
#include "support/log_capture.hpp"
#include "ssh_fixture.hpp"

namespace vantreel::services::ssh::test {
namespace {

using namespace std::chrono_literals;

class SshPoolTest : public SshTest {};

TEST_F(SshPoolTest, OneLoginServesLaterCommandsAndShapesTheirOutput) {
  testing::LogCapture logs;
  SshClientPool pool;
  const int before = sshd_->logins();
  agent::ToolOutcome both = exec(pool, "echo hi; echo err 1>&2");
  EXPECT_EQ(both.output, "hi\n\n--- stderr ---\nerr\n");
  EXPECT_TRUE(both.success);
  EXPECT_EQ(exec(pool, "exit 3"), agent::ToolOutcome::fail("Command completed (exit code: 3)"));
  EXPECT_EQ(sshd_->logins(), before + 1);
  EXPECT_TRUE(logs.contains(fmt::format("[SSH] Auto-connecting to {}@127.0.0.1:{}", LoopbackSshd::kUser, sshd_->port())));
  EXPECT_TRUE(logs.contains("[SSH] Auto-connected: box"));
  for (const auto& m : logs.messages()) EXPECT_EQ(m.find(LoopbackSshd::kPassword), std::string::npos) << m;

  // 50,000 bytes of output keep the last 8,000 behind the head line.
  agent::ToolOutcome big = exec(pool, "head -c 50000 /dev/zero | tr '\\0' x");
  EXPECT_EQ(big.output, "... [output truncated, showing last 7KB]\n" + std::string(8000, 'x'));
}

TEST_F(SshPoolTest, ConnectFailuresNameTheServerAndTheReason) {
  write_saved({server_for(*sshd_, "wrong", "not the password"),
               server_for(*sshd_, "sealed", *encrypt_api_key(LoopbackSshd::kPassword))});
  SshClientPool pool;
  EXPECT_EQ(exec(pool, "true", "wrong"),
            agent::ToolOutcome::fail(
                "SSH auto-connect failed: SSH auto-connect failed for 'wrong': Password authentication failed"));
  EXPECT_EQ(exec(pool, "true", "nobody"),
            agent::ToolOutcome::fail("SSH auto-connect failed: SSH server 'nobody' not found in saved servers"));
  EXPECT_EQ(exec(pool, "echo sealed", "sealed"), agent::ToolOutcome::ok("sealed\n"));
}

TEST_F(SshPoolTest, TwentyCommandsRunSideBySideOnOneSession) {
  SshClientPool pool;
  ASSERT_TRUE(exec(pool, "true").success);
  const int before = sshd_->logins();
  auto folder = sshd_->user_folder("parallel");
  // Each command waits until all twenty have started: run one after the other, they would time out.
  std::vector<std::future<agent::ToolOutcome>> runs;
  for (int i = 0; i < 20; ++i) {
    std::string command = fmt::format(
        "touch {0}/{1}; n=0; while [ $(ls {0} | wc -l) -lt 20 ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done; "
        "[ $n -lt 200 ] && echo {1}",
        folder.string(), i);
    runs.push_back(boost::asio::co_spawn(rt.io(), agent::exec_over_ssh(pool, command, "box", {}),
                                         boost::asio::use_future));
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(runs[i].get(), agent::ToolOutcome::ok(fmt::format("{}\n", i)));
  EXPECT_EQ(sshd_->logins(), before);
}

TEST_F(SshPoolTest, AKilledShellIsAnErrorAndTheSessionStaysUsable) {
  SshClientPool pool;
  EXPECT_EQ(exec(pool, "kill -KILL $$"),
            agent::ToolOutcome::fail("SSH command failed: The executed command didn't send an exit code"));
  EXPECT_EQ(exec(pool, "echo again"), agent::ToolOutcome::ok("again\n"));
}

TEST_F(SshPoolTest, TimeLimitAndCancelEndTheRemoteCommand) {
  SshPoolOptions o;
  o.short_limit = 1s;
  SshClientPool pool(o);
  const int before = sshd_->logins();
  // The bracket keeps the check's own shell from matching its pattern.
  const std::string gone =
      "for i in $(seq 50); do pgrep -u $(id -u) -f 'slee[p] 3{}' >/dev/null || exit 0; sleep 0.1; done; exit 1";

  EXPECT_EQ(exec(pool, "sleep 31"), agent::ToolOutcome::fail("SSH command timed out after 1s"));
  EXPECT_TRUE(exec(pool, fmt::format(fmt::runtime(gone), 1)).success);

  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  agent::ToolOutcome cancelled = exec(pool, "sleep 32", "box", stop.get_token());
  canceller.join();
  EXPECT_FALSE(cancelled.success);
  EXPECT_EQ(cancelled.output, "SSH command failed: Ssh error occured: the command was cancelled");
  EXPECT_TRUE(exec(pool, fmt::format(fmt::runtime(gone), 2)).success);
  EXPECT_EQ(sshd_->logins(), before + 1);  // the session stayed pooled throughout
}

TEST_F(SshPoolTest, SudoPasswordGoesThroughStdinAndNeverShows) {
  testing::LogCapture logs;
  SshClientPool pool;
  agent::ToolOutcome told = run_sync(rt, pool.get_sudo_password("box"));
  EXPECT_TRUE(told.success);
  EXPECT_EQ(told.output, sudo_password_available_text("box"));
  EXPECT_EQ(told.output.find(LoopbackSshd::kPassword), std::string::npos);

  // The password never lands in a variable the command could print (see sudo_hand_off_test.cpp).
  EXPECT_EQ(exec(pool, "printf '%s' \"$VANTREEL_SUDO_PASSWORD\""),
            agent::ToolOutcome::ok("Command completed (exit code: 0)"));
  if (::access("/usr/bin/sudo", X_OK) == 0) {
    EXPECT_EQ(exec(pool, "sudo -n /usr/bin/id -u"), agent::ToolOutcome::ok("0\n"));
  } else {
    ADD_FAILURE() << "sudo is not installed (scripts/setup installs it)";
  }
  for (const auto& m : logs.messages()) EXPECT_EQ(m.find(LoopbackSshd::kPassword), std::string::npos) << m;

  write_saved({server_for(*sshd_, "box"), server_for(*sshd_, "empty", "")});
  struct Case {
    std::string id;
    agent::ToolOutcome want;
  } cases[] = {
      {"local", agent::ToolOutcome::fail(std::string(kLocalSudoHandOff))},
      {"", agent::ToolOutcome::fail(std::string(kLocalSudoHandOff))},
      {"LOCAL", agent::ToolOutcome::fail("Server 'LOCAL' not found in saved servers.")},
      {"empty", agent::ToolOutcome::fail(std::string(kAskForSudoPassword))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(run_sync(rt, pool.get_sudo_password(c.id)), c.want);
  }
  EXPECT_EQ(kLocalSudoHandOff.size(), 900u);
}

TEST(SshPoolRestart, AStaleSessionIsReplacedAfterTheServerRestarts) {
  testing::TempHome home;
  LoopbackSshd sshd;
  write_saved({server_for(sshd, "box")});
  Runtime rt{2, 2};
  testing::LogCapture logs;
  SshClientPool pool;
  EXPECT_TRUE(run_sync(rt, agent::exec_over_ssh(pool, "true", "box", {})).success);
  sshd.restart();
  EXPECT_EQ(run_sync(rt, agent::exec_over_ssh(pool, "echo back", "box", {})), agent::ToolOutcome::ok("back\n"));
  EXPECT_TRUE(logs.contains("[SSH] Stale connection detected for 'box', will reconnect"));
  EXPECT_EQ(sshd.logins(), 2);
}

TEST(SshHostKeys, FirstKeyIsTrustedAndAChangedKeyIsRefusedNamingBoth) {
  testing::TempHome home;
  LoopbackSshd sshd;
  write_saved({server_for(sshd, "box")});
  Runtime rt{2, 2};
  {
    SshClientPool pool;
    EXPECT_TRUE(run_sync(rt, agent::exec_over_ssh(pool, "true", "box", {})).success);
  }
  auto file = ssh_known_hosts_path();
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  sshd.restart(1);
  SshClientPool pool;
  agent::ToolOutcome refused = run_sync(rt, agent::exec_over_ssh(pool, "true", "box", {}));
  EXPECT_FALSE(refused.success);
  EXPECT_NE(refused.output.find("has changed"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find(sshd.host_key_fingerprint(0)), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find(sshd.host_key_fingerprint(1)), std::string::npos) << refused.output;
}

}  // namespace
}  // namespace vantreel::services::ssh::test
