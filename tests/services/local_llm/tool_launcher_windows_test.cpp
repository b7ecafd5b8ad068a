// Starting a command-line tool on Windows: which interpreter runs the line, and a real start of
// cmd /C in a console of its own, whose line writes what it received into a file in the home folder.
#ifdef _WIN32
#include "services/local_llm/tool_launcher.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets (or, with nothing, removes) a variable of the process environment for one test and puts
// back what was there.
class EnvGuard {
 public:
  EnvGuard(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
    DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (n) {
      std::wstring old(n, L'\0');
      old.resize(::GetEnvironmentVariableW(name, old.data(), n));
      saved_ = old;
    }
    ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  ~EnvGuard() { ::SetEnvironmentVariableW(name_.c_str(), saved_ ? saved_->c_str() : nullptr); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> saved_;
};

TEST(ResolveShell, ComspecThenSystemRootThenTheBareName) {
  testing::TempHome home;
  auto own_cmd = home.path() / "my shell" / "cmd.exe";
  testing::write_all(own_cmd, "");
  auto fake_root = home.path() / "root";
  testing::write_all(fake_root / "System32" / "cmd.exe", "");
  const std::wstring nothing = (home.path() / "no-such.exe").wstring();
  struct Case {
    const char* name;
    std::optional<std::wstring> comspec, system_root;
    std::string expected;
  } cases[] = {
      {"an existing COMSPEC wins", own_cmd.wstring(), fake_root.wstring(), platform::path_text(own_cmd)},
      {"a COMSPEC naming nothing falls to SystemRoot", nothing, fake_root.wstring(),
       platform::path_text(fake_root / "System32" / "cmd.exe")},
      {"no COMSPEC", std::nullopt, fake_root.wstring(), platform::path_text(fake_root / "System32" / "cmd.exe")},
      {"SystemRoot without cmd.exe", nothing, home.path().wstring(), "cmd"},
      {"neither set", std::nullopt, std::nullopt, "cmd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard comspec(L"COMSPEC", c.comspec);
    EnvGuard root(L"SystemRoot", c.system_root);
    EXPECT_EQ(resolve_shell(), c.expected);
  }
  // Put back, the machine's own interpreter is found again.
  auto found = resolve_shell();
  ASSERT_TRUE(found);
  EXPECT_NE(*found, "cmd");
}

TEST(ResolveShell, TheLineRunsThroughCmdInAConsoleOfItsOwn) {
  auto o = terminal_command("echo a b", std::string("C:\\windows\\system32\\cmd.exe"));
  EXPECT_EQ(o.program, "C:\\windows\\system32\\cmd.exe");
  EXPECT_EQ(o.args, (std::vector<std::string>{"/C", "echo a b"}));
  EXPECT_TRUE(o.new_console);
  EXPECT_EQ(terminal_command("x", std::nullopt).program, "cmd");
}

// The file a started line writes, once it holds a whole line; empty when none came within the bound.
std::string wait_for_line(const fs::path& file) {
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(20ms)) {
    auto text = testing::read_all(file);
    if (text.find('\n') != std::string::npos) return text;
  }
  return {};
}

class SpawnToolWindows : public ::testing::Test {
 protected:
  testing::TempHome home;
  // None of the relay's variables leaks in from the test's own environment.
  EnvGuard key{L"OPENAI_API_KEY", std::nullopt};
  EnvGuard url{L"OPENAI_BASE_URL", std::nullopt};
  EnvGuard extra{L"MY_KEY", std::nullopt};
  // cmd's own folder on the line, with a blank in it, so the line needs quoting on its way to cmd.
  fs::path out_dir = home.path() / "out dir";
  SpawnToolWindows() { fs::create_directories(out_dir); }
};

TEST_F(SpawnToolWindows, CmdRunsTheLineWithTheRelayEnvironmentInTheHomeFolder) {
  testing::write_all(home.data_dir() / "opencode.json",
                     R"({"apiKey":"sk-test","baseUrl":"http://127.0.0.1:1/v1","modelId":"q c&echo INJECTED","envKey":"MY_KEY"})");
  auto out = out_dir / "out.txt";
  // The model goes after the line: echo writes it too, as one quoted word, the & inside it literal.
  std::string line = "echo [%CD%] [%OPENAI_API_KEY%] [%MY_KEY%] [%OPENAI_BASE_URL%]> \"" + platform::path_text(out) + "\"";
  auto started = spawn_tool_with_env("opencode", line);
  ASSERT_TRUE(started) << started.error();
  auto text = wait_for_line(out);
  ASSERT_FALSE(text.empty()) << "cmd wrote nothing to " << platform::path_text(out);
  EXPECT_NE(text.find("[sk-test] [sk-test] [http://127.0.0.1:1/v1]"), std::string::npos) << text;
  EXPECT_NE(text.find("--model \"vantreel/q c&echo INJECTED\""), std::string::npos) << text;
  auto cd_end = text.find(']');
  ASSERT_NE(cd_end, std::string::npos) << text;
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(platform::path_from_text(text.substr(1, cd_end - 1)), home.path(), ec)) << text;
}

TEST_F(SpawnToolWindows, CodexGetsNoneOfTheVariables) {
  testing::write_all(home.data_dir() / "codex.json",
                     R"({"apiKey":"sk-test","baseUrl":"http://127.0.0.1:1/v1","envKey":"MY_KEY"})");
  auto out = out_dir / "codex.txt";
  auto started = spawn_tool_with_env("codex", "echo [%OPENAI_API_KEY%] [%MY_KEY%] [%OPENAI_BASE_URL%]> \"" +
                                                  platform::path_text(out) + "\"");
  ASSERT_TRUE(started) << started.error();
  // cmd leaves an unset variable's reference as it stands.
  EXPECT_EQ(wait_for_line(out), "[%OPENAI_API_KEY%] [%MY_KEY%] [%OPENAI_BASE_URL%]\r\n");
}

}  // namespace
}  // namespace vantreel::services::local_llm
#endif
