#include <gtest/gtest.h>

#include "support/fake_bin.hpp"
#include "utils/platform/powershell.hpp"
#include "utils/platform/windows_command_line.hpp"

namespace vantreel::platform {
namespace {

// How a Windows program splits the arguments after its name back out of its command line
// (CommandLineToArgvW): 2n backslashes before a quote give n and the quote toggles quoting, 2n+1
// give n and a literal quote, other backslashes are literal, blanks and tabs outside quotes split.
std::vector<std::string> split_windows_args(std::string_view line) {
  std::vector<std::string> out;
  std::string cur;
  bool in_arg = false, quoted = false;
  for (std::size_t i = 0; i < line.size();) {
    char c = line[i];
    if (c == '\\') {
      std::size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      if (i < line.size() && line[i] == '"') {
        cur.append(n / 2, '\\');
        if (n % 2) {
          cur.push_back('"');
          ++i;
        }
      } else {
        cur.append(n, '\\');
      }
      in_arg = true;
    } else if (c == '"') {
      quoted = !quoted;
      in_arg = true;
      ++i;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_arg) out.push_back(std::exchange(cur, {}));
      in_arg = false;
      ++i;
    } else {
      cur.push_back(c);
      in_arg = true;
      ++i;
    }
  }
  if (in_arg) out.push_back(cur);
  return out;
}

TEST(WindowsQuoting, ArgumentTable) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"say\"hi", "\"say\\\"hi\""},
      {"\"", "\"\\\"\""},
      {"C:\\dir\\file.txt", "C:\\dir\\file.txt"},                  // backslashes alone stay as they are
      {"C:\\Program Files\\App", "\"C:\\Program Files\\App\""},    // ... also inside quotes
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},        // doubled before the closing quote
      {"trail\\\\ x\\\\", "\"trail\\\\ x\\\\\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},                                // backslash + quote: 3 + quote
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},                          // two backslashes + quote: 5 + quote
      {"\\\\server\\share x", "\"\\\\server\\share x\""},
      {"--flag=value", "--flag=value"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},    // non-ASCII needs no quoting
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_windows_arg(c.arg), c.quoted) << c.arg;
    EXPECT_EQ(split_windows_args(quote_windows_arg(c.arg)), std::vector<std::string>{c.arg}) << c.arg;
  }
}

TEST(WindowsQuoting, AnyArgumentListSurvivesTheRoundTrip) {
  const std::vector<std::vector<std::string>> lists = {
      {"", "", "x"},
      {"\\", "\\\\", "\\\"", "\"\\"},
      {"a b\\", "c"},
      {"  leading and trailing  ", "\t"},
      {"$x = \"a b\"; Write-Output \"$x\\\"", "-Command"},
      {"he said \"\"twice\"\"", "\\\\\\\""},
  };
  for (const auto& args : lists) {
    auto line = windows_command_line("prog", args);
    ASSERT_TRUE(line.starts_with("prog ")) << line;
    EXPECT_EQ(split_windows_args(line.substr(5)), args) << line;
  }
}

TEST(WindowsQuoting, ProgramNameIsQuotedOnlyForBlanks) {
  EXPECT_EQ(windows_command_line("powershell", {}), "powershell");
  EXPECT_EQ(windows_command_line("C:\\Windows\\System32\\cmd.exe", {"/C", "dir"}), "C:\\Windows\\System32\\cmd.exe /C dir");
  EXPECT_EQ(windows_command_line("C:\\Program Files\\Tool\\tool.exe", {"x"}), "\"C:\\Program Files\\Tool\\tool.exe\" x");
}

TEST(PowerShellCommandLine, PreludeArgumentsAndQuoting) {
  EXPECT_EQ(kPowerShellUtf8Prelude.size(), 85u);
  // An empty script still gets the prelude as the whole command text.
  EXPECT_EQ(powershell_command_text(""), kPowerShellUtf8Prelude);
  EXPECT_EQ(powershell_args("Get-Date"),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                      std::string(kPowerShellUtf8Prelude) + "Get-Date"}));
  EXPECT_EQ(powershell_command_line("Write-Output \"hi there\""),
            "powershell -NoProfile -NonInteractive -Command \"[Console]::InputEncoding = "
            "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8; Write-Output \\\"hi there\\\"\"");
  // The script comes back as one argument whatever it holds.
  std::string script = "Get-ChildItem \"C:\\Users\\me\\\" | % { \"$_\\\\\" }";
  auto line = powershell_command_line(script);
  auto args = split_windows_args(line.substr(std::string_view("powershell ").size()));
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[3], std::string(kPowerShellUtf8Prelude) + script);
}

TEST(CmdAndTaskkillCommandLines, Forms) {
  EXPECT_EQ(cmd_command_line("codex"), "cmd /C codex");
  // cmd takes the text after /C as it stands, less one pair of outer quotes: nothing is escaped.
  EXPECT_EQ(cmd_command_line("claude --model \"x y\""), "cmd /C \"claude --model \"x y\"\"");
  EXPECT_EQ(cmd_command_line("\"C:\\dir\\\""), "cmd /C \"\"C:\\dir\\\"\"");
  EXPECT_EQ(cmd_program_command_line("C:\\My Tools\\cmd.exe", {"/c", "code", ""}), "\"C:\\My Tools\\cmd.exe\" /c code \"\"");
  EXPECT_EQ(cmd_command_line("code", "C:\\Windows\\system32\\cmd.exe"), "C:\\Windows\\system32\\cmd.exe /C code");
  EXPECT_EQ(taskkill_command_line(taskkill_pid_args(18324)), "taskkill /PID 18324 /T /F");
  EXPECT_EQ(taskkill_command_line(taskkill_pid_args(4294967295u, false)), "taskkill /F /PID 4294967295");
  EXPECT_EQ(taskkill_command_line(taskkill_image_args("Cursor.exe")), "taskkill /IM Cursor.exe /F /T");
  EXPECT_EQ(taskkill_command_line(taskkill_image_args("My App.exe")), "taskkill /IM \"My App.exe\" /F /T");
}

#ifndef _WIN32
// The fake shells below are POSIX scripts; the Windows build has its own fakes.
TEST(RunPowerShell, ClearErrorWhenNotInstalled) {
  testing::FakeBin bin(/*isolate=*/true);
  testing::ScopedEnv path("PATH", bin.dir().string());
  auto r = run_powershell("Write-Output hi");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "PowerShell is not available on this system");
}

TEST(RunPowerShell, RunsTheInstalledShellWithArgumentsEnvironmentAndNullInput) {
  testing::FakeBin bin(/*isolate=*/true);
  // Stands in for pwsh: shows what it was given, then fails the way a script may.
  bin.add_script("pwsh",
                 "for a in \"$@\"; do printf '<%s>' \"$a\"; done\n"
                 "printf '\\nPYTHONIOENCODING=%s\\n' \"$PYTHONIOENCODING\"\n"
                 "cat; printf 'stdin-ended\\n'\n"
                 "printf '\\344\\270\\255\\346\\226\\207\\n'\n"
                 "echo 'script failed' >&2; exit 7");
  auto r = run_powershell("Write-Output \"x\"");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status.code, 7);
  EXPECT_EQ(r->stdout_data, "<-NoProfile><-NonInteractive><-Command><" + std::string(kPowerShellUtf8Prelude) +
                                "Write-Output \"x\">\nPYTHONIOENCODING=utf-8\nstdin-ended\n"
                                "\xE4\xB8\xAD\xE6\x96\x87\n");
  EXPECT_EQ(r->stderr_data, "script failed\n");

  // "powershell" is preferred over "pwsh" when both are there.
  bin.add_script("powershell", "echo windows-powershell");
  r = run_powershell("");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->stdout_data, "windows-powershell\n");
}

TEST(RunPowerShell, TimeLimitStopsTheShell) {
  testing::FakeBin bin(/*isolate=*/true);
  bin.add_script("pwsh", "echo begun; exec sleep 1000");
  RunLimits limits;
  limits.timeout = std::chrono::milliseconds(200);
  auto r = run_powershell("Start-Sleep 1000", limits);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->stdout_data, "begun\n");
}

#endif

}  // namespace
}  // namespace vantreel::platform
