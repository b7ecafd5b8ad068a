#include "services/ssh/ssh_pool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "services/agent/local_command.hpp"
#include "services/agent/shell_commands.hpp"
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

// The raw result of one command through the pool.
Result<agent::ServerCommandOutput> run_raw(Runtime& rt, SshClientPool& pool, std::string command,
                                           std::optional<std::size_t> keep_last) {
  auto op = [&]() -> Awaitable<std::optional<Result<agent::ServerCommandOutput>>> {
    co_return co_await pool.run("box", command, {}, keep_last, agent::CommandUse::Shown);
  };
  return *run_sync(rt, op());
}

// A command's output is kept bounded while it streams: 60 MB arrive, the end of each stream is
// kept and every byte is counted.
TEST_F(SshPoolTest, ABoundedCommandKeepsTheEndOfEachStreamAndCountsEveryByte) {
  SshClientPool pool;
  const std::string command =
      "head -c 60000000 /dev/zero | tr '\\0' o; printf END; head -c 3000000 /dev/zero | tr '\\0' e >&2; printf TAIL >&2";
  auto r = run_raw(rt, pool, command, agent::kCommandOutputKeep);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_status, 0u);
  EXPECT_EQ(r->stdout_total(), 60000003u);
  EXPECT_EQ(r->stderr_total(), 3000004u);
  EXPECT_EQ(r->stdout_data, std::string(agent::kCommandOutputKeep - 3, 'o') + "END");
  EXPECT_EQ(r->stderr_data, std::string(agent::kCommandOutputKeep - 4, 'e') + "TAIL");
  // Without a bound (the raw road of the transfers) the stream stays whole.
  auto whole = run_raw(rt, pool, "head -c 100000 /dev/zero | tr '\\0' w", std::nullopt);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->stdout_data, std::string(100000, 'w'));
}

// The shaped answer of a command on a server is the one the same command gives on this machine,
// also where the cut falls inside a character.
TEST_F(SshPoolTest, ACutOutputReadsAsTheSameCommandsOutputOnThisMachine) {
  SshClientPool pool;
  for (const char* command : {"yes '\342\202\254' | head -c 20001; yes E | head -c 12345 >&2",
                              "head -c 30000 /dev/zero | tr '\\0' a; printf '\\377\\376 end'",
                              "printf short; printf err >&2; exit 4"}) {
    SCOPED_TRACE(command);
    agent::ToolOutcome local = run_sync(rt, agent::exec_local_command(rt, command));
    EXPECT_EQ(exec(pool, command), local);
  }
}

// A password form that the start of a kept end would cut is dropped whole, never shown in part.
TEST_F(SshPoolTest, APasswordCutByTheKeptEndNeverShowsInPart) {
  SshClientPool pool;
  const std::string pw = LoopbackSshd::kPassword;
  for (int after : {7990, 7995, 8000 - 3}) {
    SCOPED_TRACE(after);
    agent::ToolOutcome r = exec(pool, fmt::format("head -c 100000 /dev/zero | tr '\\0' x; printf '%s' {}; "
                                                  "head -c {} /dev/zero | tr '\\0' y",
                                                  agent::quote_shell_arg(pw), after));
    ASSERT_TRUE(r.success) << r.output;
    EXPECT_TRUE(r.output.starts_with("... [output truncated, showing last 7KB]\n")) << r.output.substr(0, 80);
    for (std::string_view part : {"w0rd", "rd\"", "d\"", "'pass'"})
      EXPECT_EQ(r.output.find(part), std::string::npos) << part;
  }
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

// A command for the parallel tests: it marks itself running in `folder`, waits (bounded) until
// another one runs too, prints how many were running, and unmarks itself.
std::string side_by_side(const std::filesystem::path& folder, int i) {
  return fmt::format(
      "mkdir {0}/{1}; n=0; while [ $(ls {0} | wc -l) -lt 2 ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done; "
      "ls {0} | wc -l; rmdir {0}/{1}",
      folder.string(), i);
}

std::vector<agent::ToolOutcome> run_all(Runtime& rt, SshClientPool& pool, const std::vector<std::string>& commands,
                                        const std::string& id = "box") {
  std::vector<std::future<agent::ToolOutcome>> runs;
  for (const std::string& c : commands)
    runs.push_back(boost::asio::co_spawn(rt.io(), agent::exec_over_ssh(pool, c, id, {}), boost::asio::use_future));
  std::vector<agent::ToolOutcome> out;
  for (auto& r : runs) out.push_back(r.get());
  return out;
}

// Twenty calls at once against sshd's own limits: one login, at most eight channels at a time.
TEST_F(SshPoolTest, TwentyParallelCallsShareOneLoginAndAtMostEightChannels) {
  SshClientPool pool;
  const int before = sshd_->logins();
  auto folder = sshd_->user_folder("parallel");
  std::vector<std::string> commands;
  for (int i = 0; i < 20; ++i) commands.push_back(side_by_side(folder, i));
  std::vector<agent::ToolOutcome> done = run_all(rt, pool, commands);
  int most = 0;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(done[i].success) << done[i].output;
    most = std::max(most, std::stoi(done[i].output));
  }
  EXPECT_LE(most, 8);
  EXPECT_GE(most, 2);
  EXPECT_EQ(sshd_->logins(), before + 1);
  EXPECT_EQ(pool.size(), 1u);
}

// Whether a process of the test user matches `pattern` (pgrep -f), seen from this machine.
bool user_runs(const std::string& pattern) {
  platform::SpawnOptions o;
  o.program = "pgrep";
  o.args = {"-u", LoopbackSshd::kUser, "-f", pattern};
  auto r = platform::run_process(o);
  return r && r->status.success();
}

bool eventually(const std::function<bool()>& condition) {
  for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

TEST(SshPoolChannels, ACancelledCommandThatWaitsForAChannelNeverRuns) {
  testing::TempHome home;
  LoopbackSshd sshd;
  write_saved({server_for(sshd, "box")});
  Runtime rt{4, 4};
  SshPoolOptions o;
  o.max_channels = 1;
  SshClientPool pool(o);
  auto folder = sshd.user_folder("queue");
  ASSERT_TRUE(run_sync(rt, agent::exec_over_ssh(pool, "true", "box", {})).success);

  // The first command holds the only channel until the release file appears.
  auto holder = boost::asio::co_spawn(
      rt.io(),
      agent::exec_over_ssh(pool, fmt::format("touch {0}/held; while [ ! -e {0}/release ]; do sleep 0.05; done; echo released",
                                             folder.string()),
                           "box", {}),
      boost::asio::use_future);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(folder / "held"); }));
  std::stop_source stop;
  auto waiter = boost::asio::co_spawn(
      rt.io(), agent::exec_over_ssh(pool, fmt::format("touch {}/ran", folder.string()), "box", stop.get_token()),
      boost::asio::use_future);
  stop.request_stop();
  EXPECT_EQ(waiter.get(), agent::ToolOutcome::fail("SSH command failed: Ssh error occured: the command was cancelled"));
  std::ofstream(folder / "release").put('x');
  EXPECT_EQ(holder.get(), agent::ToolOutcome::ok("released\n"));
  EXPECT_EQ(run_sync(rt, agent::exec_over_ssh(pool, "echo next", "box", {})), agent::ToolOutcome::ok("next\n"));
  EXPECT_FALSE(std::filesystem::exists(folder / "ran"));
  EXPECT_EQ(sshd.logins(), 1);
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
  // Sleeps of a length no other run uses (the test user is shared); the bracket keeps pgrep's
  // pattern from matching a shell that carries it.
  const std::string first = fmt::format("sleep 31.{}", ::getpid());
  const std::string second = fmt::format("sleep 32.{}", ::getpid());
  auto pattern = [](const std::string& command) { return "slee[p] " + command.substr(6); };

  EXPECT_EQ(exec(pool, first), agent::ToolOutcome::fail("SSH command timed out after 1s"));
  EXPECT_TRUE(eventually([&] { return !user_runs(pattern(first)); }));

  std::stop_source stop;
  bool seen_running = false;
  std::thread canceller([&] {
    seen_running = eventually([&] { return user_runs(pattern(second)); });
    stop.request_stop();
  });
  agent::ToolOutcome cancelled = exec(pool, second, "box", stop.get_token());
  canceller.join();
  EXPECT_TRUE(seen_running);
  EXPECT_EQ(cancelled, agent::ToolOutcome::fail("SSH command failed: Ssh error occured: the command was cancelled"));
  EXPECT_TRUE(eventually([&] { return !user_runs(pattern(second)); }));
  EXPECT_EQ(exec(pool, "echo still"), agent::ToolOutcome::ok("still\n"));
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
