#include "utils/platform/process.hpp"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.hpp"
#include "utils/platform/path_lookup.hpp"
#include "utils/platform/powershell.hpp"
#include "utils/platform/win_text.hpp"
#include "utils/platform/windows_command_line.hpp"

namespace vantreel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kChild = VANTREEL_TEST_CHILD;

std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto j = s.find('\0', i);
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Arguments that Windows' splitting rules treat specially: blanks, quotes, backslash runs before
// quotes and at the end, empty arguments, non-ASCII text.
const std::vector<std::string> kHardArgs = {
    "plain", "", "two words", "tab\there", "quote\"inside", "\"", "\\\"", "trail\\", "trail\\\\", "a\\\\\"b",
    "C:\\Program Files\\x\\", "\\\\server\\share", "\xE4\xB8\xAD\xE6\x96\x87", "end\"", " ", "&|<>^%"};

TEST(WindowsQuotingAgainstWindows, CommandLineToArgvWAndTheChildsRuntimeSplitBackTheSameArguments) {
  auto line = utf8_to_wide(windows_command_line("C:\\Program Files\\tool.exe", kHardArgs));
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  std::vector<std::string> split;
  for (int i = 0; i < argc; ++i) split.push_back(wide_to_utf8(argv[i]));
  ::LocalFree(argv);
  ASSERT_EQ(split.size(), kHardArgs.size() + 1);
  EXPECT_EQ(split[0], "C:\\Program Files\\tool.exe");
  EXPECT_EQ(std::vector<std::string>(split.begin() + 1, split.end()), kHardArgs);

  SpawnOptions o;
  o.program = kChild.string();
  o.args = kHardArgs;
  auto r = run_process(o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->status.success());
  EXPECT_EQ(split_nul(r->stdout_data), kHardArgs);
}

TEST(WindowsProcess, PipesEnvironmentExitCodeAndWorkingFolder) {
  testing::TempHome home;
  SpawnOptions cat;
  cat.program = kChild.string();
  cat.args = {"--cat"};
  cat.stdin_mode = Stdio::Pipe;
  std::string big(300000, 'x');  // more than a pipe buffer, both ways
  auto r = run_process(cat, {}, big);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_data.size(), big.size());

  SpawnOptions cmd;
  cmd.program = "cmd";
  cmd.args = {"/C", "echo %VANTREEL_X%& cd& echo oops 1>&2& exit 3"};
  cmd.env = {{"VANTREEL_X", "first"}, {"vantreel_x", "later wins"}};
  cmd.cwd = home.path();
  r = run_process(cmd);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status.code, 3);
  EXPECT_EQ(r->stdout_data.substr(0, r->stdout_data.find('\r')), "later wins");
  EXPECT_NE(r->stdout_data.find(home.path().filename().string()), std::string::npos) << r->stdout_data;
  EXPECT_NE(r->stderr_data.find("oops"), std::string::npos);

  SpawnOptions missing;
  missing.program = "vantreel-no-such-program";
  EXPECT_FALSE(run_process(missing).ok());
}

TEST(WindowsProcess, TimeLimitAndCancelEndTheWholeTree) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "time limit");
    SpawnOptions o;
    o.program = kChild.string();
    o.args = {"--tree"};
    std::stop_source stop;
    RunLimits limits;
    if (cancel) {
      limits.stop = stop.get_token();
    } else {
      limits.timeout = 1500ms;
    }
    std::thread canceller;
    if (cancel)
      canceller = std::thread([&] {
        std::this_thread::sleep_for(1500ms);
        stop.request_stop();
      });
    auto start = std::chrono::steady_clock::now();
    auto r = run_process(o, limits);
    if (canceller.joinable()) canceller.join();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(cancel ? r->cancelled : r->timed_out, true);
    auto grandchild = static_cast<pid_t>(std::stoul(r->stdout_data));
    EXPECT_FALSE(is_process_alive(grandchild));
  }
}

TEST(WindowsProcess, TreeIdsAndNames) {
  SpawnOptions o;
  o.program = kChild.string();
  o.args = {"--tree"};
  auto child = Child::spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  std::string first;
  char buf[64];
  while (first.find('\n') == std::string::npos) {
    DWORD n = 0;
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(child->stdout_fd()));
    ASSERT_TRUE(::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0);
    first.append(buf, n);
  }
  auto grandchild = static_cast<pid_t>(std::stoul(first));
  EXPECT_TRUE(is_process_alive(child->pid()));
  EXPECT_EQ(process_executable_name(child->pid()), kChild.filename().string());
  // The listing may hold an extra console host; the grandchild is in it.
  auto tree = process_descendants(child->pid());
  EXPECT_NE(std::find(tree.begin(), tree.end(), grandchild), tree.end());

  EXPECT_TRUE(kill_process_tree(child->pid()));
  EXPECT_TRUE(child->wait_for(10s).has_value());
  for (int i = 0; i < 100 && is_process_alive(grandchild); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(is_process_alive(grandchild));
  EXPECT_FALSE(kill_process_tree(grandchild));
  EXPECT_FALSE(is_process_alive(-1));
}

TEST(WindowsProcess, IdentityNamesTheImageAndItsCreationTime) {
  auto before = std::chrono::system_clock::now();
  SpawnOptions o;
  o.program = kChild.string();
  o.args = {"--sleep"};
  auto child = Child::spawn(o);
  ASSERT_TRUE(child.ok()) << child.error();
  auto after = std::chrono::system_clock::now();

  auto id = process_identity(child->pid());
  ASSERT_TRUE(id.has_value());
  fs::path image(utf8_to_wide(id->executable));
  EXPECT_TRUE(image.is_absolute()) << id->executable;
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(image, kChild, ec)) << id->executable;
  ASSERT_TRUE(id->started.has_value());
  EXPECT_GE(*id->started, before);
  EXPECT_LE(*id->started, after);
  EXPECT_FALSE(id->arguments.has_value());

  child->kill_tree();
  EXPECT_FALSE(process_identity(child->pid()).has_value()) << "an ended process has no identity";
  // Far beyond any id handed out here.
  EXPECT_FALSE(process_identity(0x3ffffffc).has_value());
  EXPECT_FALSE(process_identity(0).has_value());
}

TEST(WindowsProcess, BatchScriptsGetQuotedArgumentsAndRefuseWhatCmdWouldExpand) {
  testing::TempHome home;
  auto script = home.path() / "show.cmd";
  {
    std::FILE* f = _wfopen(script.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs("@echo [%1][%2]\r\n", f);
    std::fclose(f);
  }
  SpawnOptions o;
  o.program = script.string();
  o.args = {"a&b", "two words"};
  auto r = run_process(o);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->stdout_data.substr(0, r->stdout_data.find('\r')), "[\"a&b\"][\"two words\"]");
  for (const char* bad : {"%PATH%", "say \"hi\"", "line\nbreak"}) {
    o.args = {bad};
    EXPECT_FALSE(run_process(o).ok()) << bad;
  }
}

TEST(WindowsPowerShell, RunsTheShellOnPathWithItsArgumentsOrSaysItIsMissing) {
  testing::TempHome home;
  auto bin = home.path() / "bin";
  fs::create_directories(bin);
  auto old = std::getenv("PATH") ? std::string(std::getenv("PATH")) : std::string();
  _putenv_s("PATH", bin.string().c_str());
  auto missing = run_powershell("Write-Output hi");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), kPowerShellUnavailable);

  // A stand-in shell that writes back what its C run time was given.
  fs::copy_file(kChild, bin / "powershell.exe");
  auto r = run_powershell("Write-Output \"x\" \\\"y\\\"");
  _putenv_s("PATH", old.c_str());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(split_nul(r->stdout_data),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                      std::string(kPowerShellUtf8Prelude) + "Write-Output \"x\" \\\"y\\\""}));
}

}  // namespace
}  // namespace vantreel::platform
