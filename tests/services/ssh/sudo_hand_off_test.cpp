#include "services/ssh/sudo_hand_off.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "services/agent/shell_commands.hpp"
#include "ssh_fixture.hpp"
#include "support/log_capture.hpp"

namespace vantreel::services::ssh::test {
namespace {

TEST(SudoHandOff, ThePasswordIsMaskedInEveryFormACommandCouldPrintItIn) {
  const std::string pw = "p\xC3\xA4ss>?~w";  // bytes that differ between the two base64 alphabets
  const std::string b64 = agent::base64_encode(pw);
  std::string url_safe = b64;
  std::replace(url_safe.begin(), url_safe.end(), '+', '-');
  std::replace(url_safe.begin(), url_safe.end(), '/', '_');
  ASSERT_NE(b64, url_safe);
  struct {
    const char* name;
    std::string shown;
  } cases[] = {
      {"literal", pw},
      {"base64", b64},
      {"base64 unpadded", b64.substr(0, b64.find('='))},
      {"base64 url-safe", url_safe},
      {"base64 of the echo", agent::base64_encode(pw + "\n")},
      {"hex", ""},  // filled in below
      {"HEX", ""},
      {"reversed", "w~?>ss\xC3\xA4p"},
  };
  std::string lower, upper;
  for (unsigned char c : pw) {
    lower += fmt::format("{:02x}", c);
    upper += fmt::format("{:02X}", c);
  }
  cases[5].shown = lower;
  cases[6].shown = upper;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mask_secret("before " + c.shown + " after\n", pw), "before *** after\n");
  }
  EXPECT_EQ(mask_secret("nothing here", ""), "nothing here");
  // A short password's forms of fewer than four characters would mask ordinary output: left out.
  EXPECT_EQ(mask_secret("x: YQ 61 a", "a"), "x: YQ 61 ***");
}

// A kept end is masked, then loses its margin when the stream was cut, so that the rest of a form
// whose start was not kept never shows; the count follows what is left.
TEST(SudoHandOff, AKeptEndLosesItsMarginOnlyWhenTheStreamWasCut) {
  const std::string pw = "hunter2!";
  const std::size_t margin = secret_margin(pw);
  EXPECT_EQ(margin, 18u);  // the hex of "hunter2!\n", its longest form
  EXPECT_EQ(secret_margin(""), 0u);
  // 50 x, the literal, 20 y, its base64, z: 91 bytes.
  const std::string body = std::string(50, 'x') + pw + std::string(20, 'y') + "aHVudGVyMiE=" + "z";
  struct {
    const char* name;
    std::size_t kept;  // how many of the body's last bytes the runner kept
    std::string want;
    std::uint64_t total;  // the stream counted with the masked text in place of the kept bytes
  } cases[] = {
      {"whole", 91, std::string(50, 'x') + "***" + std::string(20, 'y') + "***z", 77},
      {"cut inside the literal", 37, "yyyyyy***z", 91 - 37 + 28},  // "er2!" and 14 y go with the margin
      {"cut inside the last form", 6, "", 91},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string kept = body.substr(body.size() - c.kept);
    std::uint64_t total = body.size();
    mask_kept_stream(kept, total, pw, margin);
    EXPECT_EQ(kept, c.want);
    EXPECT_EQ(total, c.total);
  }
}

TEST(SudoHandOff, ThePreludeUnlocksSudoAndDropsTheVariable) {
  EXPECT_TRUE(uses_sudo("apt update && SUDO apt install jq"));
  EXPECT_FALSE(uses_sudo("apt list --installed"));
  EXPECT_EQ(primed_sudo_command("sudo -n id -u"),
            "IFS= read -r VANTREEL_SUDO_PASSWORD; printf '%s\\n' \"$VANTREEL_SUDO_PASSWORD\" | sudo -S -v -p '' "
            "2>/dev/null; unset VANTREEL_SUDO_PASSWORD; sudo -n id -u");
  EXPECT_EQ(sudo_password_available_text("box").find("VANTREEL_SUDO_PASSWORD"), std::string::npos);
}

class SudoOnServer : public SshTest {};

TEST_F(SudoOnServer, SudoRunsWithoutThePasswordAndNoCommandCanPrintIt) {
  if (::access("/usr/bin/sudo", X_OK) != 0) GTEST_SKIP() << "sudo is not installed (scripts/setup installs it)";
  testing::LogCapture logs;
  SshClientPool pool;
  // The command's own sudo finds its credentials unlocked.
  EXPECT_EQ(exec(pool, "sudo -n /usr/bin/id -u"), agent::ToolOutcome::ok("0\n"));
  // The variable is gone before the command runs, with or without sudo in it.
  for (const char* command : {"sudo -n /usr/bin/id -u >/dev/null; printf '%s' \"$VANTREEL_SUDO_PASSWORD\" | rev",
                              "sudo -n /usr/bin/id -u >/dev/null; printf '%s' \"$VANTREEL_SUDO_PASSWORD\" | base64",
                              "printf '%s' \"$VANTREEL_SUDO_PASSWORD\"", "cat"}) {
    SCOPED_TRACE(command);
    agent::ToolOutcome r = exec(pool, command);
    EXPECT_EQ(r.output.find("pass"), std::string::npos) << r.output;
    EXPECT_TRUE(r.output == "Command completed (exit code: 0)" || r.output == "\n") << r.output;
  }
  // What still shows a form of it (a model that was told it) is masked.
  const std::string pw = LoopbackSshd::kPassword;
  std::string quoted = agent::quote_shell_arg(pw);
  for (std::string command : {"printf '%s' " + quoted + " | rev", "printf '%s' " + quoted + " | base64",
                              "echo " + quoted + " | base64", "printf '%s' " + quoted + " | od -An -tx1 | tr -d ' \\n'",
                              "printf '%s' " + quoted + " | base64 | tr '+/' '-_' | tr -d '='"}) {
    SCOPED_TRACE(command);
    agent::ToolOutcome r = exec(pool, command);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.output.find_first_not_of("*\n"), std::string::npos) << r.output;
  }
  for (const auto& m : logs.messages()) EXPECT_EQ(m.find(pw), std::string::npos) << m;
}

}  // namespace
}  // namespace vantreel::services::ssh::test
