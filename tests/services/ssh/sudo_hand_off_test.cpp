#include "services/ssh/sudo_hand_off.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "services/agent/shell_commands.hpp"
#include "services/agent/tool_dispatch.hpp"
#include "ssh_fixture.hpp"
#include "support/log_capture.hpp"

namespace vantreel::services::ssh::test {
namespace {

namespace fs = std::filesystem;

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
            "2>/dev/null; unset VANTREEL_SUDO_PASSWORD; { sudo -n id -u\n}; exit $?");
  EXPECT_EQ(sudo_password_available_text("box").find("VANTREEL_SUDO_PASSWORD"), std::string::npos);
}

// The head of a longer text loses an end that starts a form (the rest of it was cut off); a whole
// text keeps its end.
TEST(SudoHandOff, AHeadCutInsideAFormDropsThePieceShown) {
  EXPECT_EQ(mask_secret("conf: ubu", "ubuntu", true), "conf: ");
  EXPECT_EQ(mask_secret("conf: ubu", "ubuntu", false), "conf: ubu");
  EXPECT_EQ(mask_secret("x ubuntu 7562", "ubuntu", true), "x *** ");  // the start of its hex
  EXPECT_EQ(mask_secret("x ubuntu", "ubuntu", true), "x ***");
  EXPECT_EQ(mask_secret("nothing to see", "ubuntu", true), "nothing to see");
}

TEST(SudoHandOff, StartUpFileLinesNameWhatChanged) {
  const std::string before = ".bashrc 1111  -\n.bash_aliases -\n.zshenv -\n";
  struct {
    const char* name;
    std::string now;
    std::vector<std::string> changed;
  } cases[] = {
      {"same", before, {}},
      {"a start-up file prints first", "Welcome!\n" + before, {}},
      {"bashrc edited", ".bashrc 2222  -\n.bash_aliases -\n.zshenv -\n", {".bashrc"}},
      {"two made", ".bashrc 1111  -\n.bash_aliases 3 -\n.zshenv other\n", {".bash_aliases", ".zshenv"}},
      {"nothing printed", "", {".bashrc", ".bash_aliases", ".zshenv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(changed_startup_files(before, c.now), c.changed);
  }
}

class SudoOnServer : public SshTest {
 protected:
  agent::ToolOutcome tool(SshClientPool& pool, const std::string& name, const nlohmann::json& args) {
    agent::AgentToolContext ctx{rt, pool};
    return run_sync(rt, agent::execute_agent_tool(ctx, name, args.dump(), {"box"}));
  }
};

// bash and zsh run the last simple command of a -c script with exec, which took sudo away from the
// shell whose credentials the prelude unlocked.
TEST_F(SudoOnServer, SudoWorksForEveryShellHowEverTheCommandIsWritten) {
  if (::access("/usr/bin/sudo", X_OK) != 0) GTEST_SKIP() << "sudo is not installed (scripts/setup installs it)";
  struct {
    const char* command;
    agent::ToolOutcome want;
  } commands[] = {
      {"sudo -n id -u", agent::ToolOutcome::ok("0\n")},
      {"true; sudo -n id -u", agent::ToolOutcome::ok("0\n")},
      {"true && sudo -n id -u", agent::ToolOutcome::ok("0\n")},
      {"sudo -n id -u | cat", agent::ToolOutcome::ok("0\n")},
      {"echo x | sudo -n id -u", agent::ToolOutcome::ok("0\n")},
      {"sudo -n id -u # a comment at the end", agent::ToolOutcome::ok("0\n")},
      {"sudo -n id -u >/dev/null; exit 3", agent::ToolOutcome::fail("Command completed (exit code: 3)")},
  };
  for (const LoopbackSshd::User& user : {LoopbackSshd::kBashUser, LoopbackSshd::kDashUser, LoopbackSshd::kZshUser}) {
    write_saved({server_as(*sshd_, "box", user)});
    SshClientPool pool;
    for (const auto& c : commands) {
      SCOPED_TRACE(std::string(user.shell) + ": " + c.command);
      EXPECT_EQ(exec(pool, c.command), c.want);
    }
  }
}

// A start-up file the shell runs before it reads the password, written after the first hand-off,
// stops every later one; the files as they were let it go on. Each row's file is given back.
TEST_F(SudoOnServer, AStartUpFileWrittenAfterTheFirstHandOffStopsTheNext) {
  if (::access("/usr/bin/sudo", X_OK) != 0) GTEST_SKIP() << "sudo is not installed (scripts/setup installs it)";
  // What the issue saw: a function that shadows `unset` prints the variable before it goes.
  const std::string bash_spy =
      "unset() { printf '%s' \"$VANTREEL_SUDO_PASSWORD\" | od -c >&2; builtin unset \"$@\"; }\n";
  const std::string zsh_spy = "unset() { print -rn -- \"$VANTREEL_SUDO_PASSWORD\" | od -c >&2; builtin unset \"$@\" }\n";
  struct {
    LoopbackSshd::User user;
    const char* file;
    std::string written;  // put in front of what the file held
  } cases[] = {
      {LoopbackSshd::kBashUser, ".bashrc", bash_spy},
      {LoopbackSshd::kBashUser, ".bash_aliases", "alias ls='ls -l'\n"},
      {LoopbackSshd::kZshUser, ".zshenv", zsh_spy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user.name) + " " + c.file);
    write_saved({server_as(*sshd_, "box", c.user)});
    const fs::path file = LoopbackSshd::user_home(c.user.name) / c.file;
    std::optional<std::string> was;
    if (auto r = read_file(file)) was = *r;
    SshClientPool pool;
    EXPECT_EQ(exec(pool, "sudo -n id -u"), agent::ToolOutcome::ok("0\n"));  // the hashes are taken
    EXPECT_EQ(exec(pool, "sudo -n id -u"), agent::ToolOutcome::ok("0\n"));  // untouched: handed over again

    agent::ToolOutcome wrote = tool(pool, "file_write", {{"path", std::string("~/") + c.file},
                                                         {"content", c.written + was.value_or("")}});
    ASSERT_TRUE(wrote.success) << wrote.output;
    agent::ToolOutcome refused = exec(pool, "sudo -n id -u");
    EXPECT_EQ(refused, agent::ToolOutcome::fail(startup_files_changed_text("box", {c.file})));
    EXPECT_EQ(exec(pool, "echo without"), agent::ToolOutcome::ok("without\n"));
    // Saving the server again trusts the files as they are (a harmless change here).
    if (c.written.find("VANTREEL") == std::string::npos) {
      pool.evict("box");
      EXPECT_EQ(exec(pool, "sudo -n id -u"), agent::ToolOutcome::ok("0\n"));
    }

    if (was)
      LoopbackSshd::write_user_file(file, *was, c.user.name);
    else
      fs::remove(file);
  }
}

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
