// Real processes: the desktop program's single-instance hand-over and the clean-up of a stale
// model server.
#include "app/single_instance.hpp"
#include "app/stale_server.hpp"
#include "services/local_llm/pid_file.hpp"
#include "support/file_bytes.hpp"
#include "support/named_process.hpp"
#include "support/posix_only.hpp"
#include "support/temp_home.hpp"
#include "utils/fs.hpp"
#include "utils/platform/process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace vantreel::app::test {
namespace {

#ifdef VANTREEL_EXE
// The desktop program itself, started twice: the first under Xvfb, the second without any
// display at all (it hands over before it opens anything).
TEST(SingleInstanceProcess, SecondLaunchHandsOverAndTheFirstShowsItsWindow) {
  if (::access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
  vantreel::testing::TempHome home;
  auto log = home.path() / "first.log";
  platform::SpawnOptions first;
  first.program = "/bin/sh";
  first.args = {"-c", std::string("exec xvfb-run -a ") + VANTREEL_EXE + " >" + log.string() + " 2>&1"};
  first.stdout_mode = platform::Stdio::Null;
  first.stderr_mode = platform::Stdio::Null;
  auto child = platform::Child::spawn(first);
  ASSERT_TRUE(child.ok()) << child.error();

  auto sock = home.path() / "run" / "vantreel-instance.sock";
  for (int i = 0; i < 300 && !std::filesystem::exists(sock); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::filesystem::exists(sock)) << "the first instance never listened";
  // Wait until set-up has run, so the hand-over reaches a running event loop.
  auto log_has = [&](const std::string& needle) {
    auto t = read_file(log);
    return t && t->find(needle) != std::string::npos;
  };
  for (int i = 0; i < 300 && !log_has("[Setup] Cleaned up"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // The running instance's model server, recorded after its own start-up clean-up: a second
  // launch must leave it alone.
  auto server_exe = home.path() / "llama-server";
  std::filesystem::copy_file("/bin/sleep", server_exe);
  platform::SpawnOptions server_opts;
  server_opts.program = server_exe.string();
  server_opts.args = {"300"};
  auto server = platform::Child::spawn(server_opts);
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(write_file_atomic(home.data_dir() / "llama-server.pid", "{\"pid\":" + std::to_string(server->pid()) + "}").ok());

  // Its argument and working folder are bytes that are not UTF-8.
  auto odd_folder = home.path() / "caf\xE9";
  std::filesystem::create_directories(odd_folder);
  platform::SpawnOptions second;
  second.program = VANTREEL_EXE;
  second.args = {"--open=\xFF\xFEx"};
  second.cwd = odd_folder;
  second.env_remove = {"DISPLAY", "WAYLAND_DISPLAY"};
  auto out = platform::run_process(second, platform::RunLimits{std::chrono::seconds(30)});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->status.code, 0) << out->stderr_data;
  EXPECT_FALSE(out->timed_out);

  for (int i = 0; i < 200 && !log_has("[SingleInstance] second launch detected"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(log_has("[SingleInstance] second launch detected — focusing existing window"));
  EXPECT_FALSE(server->try_wait().has_value()) << "the second launch ran no clean-up";
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "llama-server.pid"));
  EXPECT_EQ(out->stdout_data.find("[Setup]"), std::string::npos) << "the second launch ran no set-up";
  child->kill_tree(std::chrono::seconds(5));
}
#endif

class StaleServer : public ::testing::Test {
 protected:
  void write_pid(long pid) {
    ASSERT_TRUE(write_file_atomic(services::local_llm::llama_server_pid_path(), "{\"pid\":" + std::to_string(pid) + "}").ok());
  }
  // A sleeping process whose executable is named name.
  platform::Child start(const std::string& name) { return vantreel::testing::start_named_sleep(home.path(), name); }
  vantreel::testing::TempHome home;
};

TEST_F(StaleServer, KillsOnlyOurServerAndAlwaysRemovesTheFile) {
  auto server = start("llama-server");
  write_pid(server.pid());
  ::testing::internal::CaptureStdout();
  cleanup_stale_llama_server();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Cleanup] Killed llama-server pid=" + std::to_string(server.pid())), std::string::npos) << out;
  auto st = server.wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGKILL);
  EXPECT_FALSE(std::filesystem::exists(services::local_llm::llama_server_pid_path()));
}

// A user's launch command may be a script that runs llama-server: with the record's start time it
// is known whatever its name, and its whole tree goes.
TEST_F(StaleServer, EndsARecordedWrapperWithWhatItStarted) {
  VANTREEL_POSIX_ONLY("a /bin/sh wrapper");
  auto child_file = home.path() / "child.pid";
  auto script = home.path() / "run-llama.sh";
  vantreel::testing::write_all(script, "#!/bin/sh\nsleep 300 &\necho $! > \"" + child_file.string() + "\"\nwait\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  platform::SpawnOptions o;
  o.program = script.string();
  auto wrapper = platform::Child::spawn(o);
  ASSERT_TRUE(wrapper);
  for (int i = 0; i < 500 && (!std::filesystem::exists(child_file) || vantreel::testing::read_all(child_file).empty()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const pid_t child = std::stoi(vantreel::testing::read_all(child_file));
  ASSERT_TRUE(services::local_llm::write_llama_server_pid(static_cast<std::uint32_t>(wrapper->pid()), "llama-server"));
  ::testing::internal::CaptureStdout();
  cleanup_stale_llama_server();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Cleanup] Killed llama-server pid=" + std::to_string(wrapper->pid())), std::string::npos) << out;
  EXPECT_TRUE(wrapper->wait_for(std::chrono::seconds(10)).has_value());
  bool child_gone = false;
  for (int i = 0; i < 500 && !(child_gone = !platform::is_process_alive(child)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(child_gone) << "what the wrapper started survived";
}

TEST_F(StaleServer, LeavesAProcessThatReusedThePidAlone) {
  auto other = start("editor");
  write_pid(other.pid());
  ::testing::internal::CaptureStdout();
  cleanup_stale_llama_server();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Cleanup] pid=" + std::to_string(other.pid()) + " is no longer the recorded llama-server; left running"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Killed"), std::string::npos);
  EXPECT_FALSE(other.try_wait().has_value()) << "an unrelated process must survive";
  EXPECT_FALSE(std::filesystem::exists(services::local_llm::llama_server_pid_path()));
}

TEST_F(StaleServer, GoneOrUnreadablePidFiles) {
  // A PID that names no process.
  write_pid(0x3ffffff0);
  ::testing::internal::CaptureStdout();
  cleanup_stale_llama_server();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[Cleanup] llama-server pid=1073741808 already gone"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(services::local_llm::llama_server_pid_path()));

  for (const char* text : {"{\"pid\":-4}", "{\"pid\":\"12\"}", "not json", "{}"}) {
    ASSERT_TRUE(write_file_atomic(services::local_llm::llama_server_pid_path(), text).ok());
    EXPECT_FALSE(services::local_llm::read_llama_server_pid()) << text;
    ::testing::internal::CaptureStdout();
    cleanup_stale_llama_server();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << text;
  }
}

}  // namespace
}  // namespace vantreel::app::test
