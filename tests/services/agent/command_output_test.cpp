#include "services/agent/command_output.hpp"

#include <gtest/gtest.h>

namespace vantreel::services::agent {
namespace {

const std::string kHead = "... [output truncated, showing last 7KB]\n";
const std::string kEuro = "\xE2\x82\xAC";  // three bytes

TEST(CommandOutput, ShapingJoinsCutsAndFillsIn) {
  ASSERT_EQ(kHead.size(), 41u);
  std::string exact(8000, 'a');
  std::string over = std::string(1, 'x') + exact;
  // The byte at length - 8000 is the second byte of a three-byte character: the tail starts at
  // the next character and holds 7998 bytes.
  std::string straddling = "ab" + kEuro + std::string(7998, 'z');
  struct {
    const char* name;
    std::string out, err;
    std::int64_t code;
    std::string expected;
  } cases[] = {
      {"both streams", "a", "b", 0, "a\n--- stderr ---\nb"},
      {"error only", "", "b", 1, "b"},
      {"output only", "a", "", 0, "a"},
      {"line ends kept", "a\r\n", "\n", 0, "a\r\n\n--- stderr ---\n\n"},
      {"nothing, exit 0", "", "", 0, "Command completed (exit code: 0)"},
      {"nothing, exit 3", "", "", 3, "Command completed (exit code: 3)"},
      {"nothing, negative", "", "", -1073741819, "Command completed (exit code: -1073741819)"},
      {"exactly the cap", exact, "", 0, exact},
      {"one over the cap", over, "", 0, kHead + exact},
      {"cut inside a character", straddling, "", 0, kHead + std::string(7998, 'z')},
      {"cut across the separator", std::string(7990, 'o'), "err", 0,
       kHead + std::string(7981, 'o') + "\n--- stderr ---\nerr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape_command_output(c.out, c.err, c.code), c.expected);
  }
}

TEST(CommandOutput, LogPreviewCutsAtACharacterBoundary) {
  std::string plain(300, 'c');
  EXPECT_EQ(command_log_preview(plain), plain.substr(0, 200));
  EXPECT_EQ(command_log_preview("short"), "short");
  // Bytes 199-201 (from 1) form one character: the preview keeps the first 198.
  std::string straddling = std::string(198, 'c') + kEuro + std::string(99, 'd');
  EXPECT_EQ(command_log_preview(straddling), std::string(198, 'c'));
}

TEST(CommandOutput, ShapingFromKeptTailsEqualsShapingTheWholeStreams) {
  const std::string big_out = "head " + std::string(20000, 'o') + " tail";
  const std::string big_err = "E" + std::string(12000, 'e');
  struct {
    const char* name;
    std::string out, err;
  } cases[] = {
      {"both long", big_out, big_err}, {"long output only", big_out, ""}, {"long error only", "", big_err},
      {"short", "a", "b"},            {"nothing", "", ""},                {"output long, error short", big_out, "err"},
  };
  auto tail = [](const std::string& s) {
    return StreamTail{std::string_view(s).substr(s.size() - std::min(s.size(), kCommandOutputKeep)), s.size()};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape_command_output(tail(c.out), tail(c.err), 2), shape_command_output(c.out, c.err, 2));
  }
}

TEST(CommandOutput, ALogLineNeverShowsWhatSudoIsGiven) {
  struct {
    const char* command;
    bool shown;
  } cases[] = {
      {"echo 'hunter2' | sudo -S apt update", false},
      {"printf '%s\\n' hunter2 | sudo -kS -p '' id", false},
      {"sudo --stdin true <<< hunter2", false},
      {"echo hunter2|/usr/bin/sudo -S -u root id", false},
      // The same handed to a shell as one quoted word, and nested once more.
      {"sh -c \"echo hunter2 | sudo -S apt update\"", false},
      {"bash -c 'printf %s hunter2|sudo -kS id'", false},
      {"bash -lc \"cd /srv && echo hunter2 | sudo --stdin make install\"", false},
      {"sh -c \"bash -c 'echo hunter2 | sudo -S id'\"", false},
      {"ssh box \"echo hunter2 | sudo -S reboot\"", false},
      {"sudo apt update", true},
      {"ls -S /tmp", true},
      {"sh -c \"sudo apt update && ls -S\"", false},  // a cluster with S after sudo: kept out, as at top level
      {"bash -c 'sudo -n true' && ls -S", true},
      {"echo 'pseudocode -S'", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::string line = command_log_preview(c.command);
    if (c.shown) {
      EXPECT_EQ(line, c.command);
    } else {
      EXPECT_EQ(line, "(" + std::to_string(std::string_view(c.command).size()) +
                          "-byte command that gives sudo a password; not logged)");
    }
  }
  EXPECT_EQ(command_log_size("abc"), "(3-byte command)");
}

TEST(CommandOutput, TimeLimitClasses) {
  struct {
    const char* command;
    std::uint64_t secs;
  } cases[] = {
      {"npm install", 600},        {"npm i express", 60},       {"Invoke-WebRequest $url -OutFile a.zip", 60},
      {"echo curly", 600},         {"tar -xf a.tgz", 600},      {"type avatar.txt", 60},
      {"APT-GET INSTALL -y jq", 600}, {"ls", 60},               {"zypper in vim", 600},
      {"zypper info", 60},         {"Git Clone x", 600},
  };
  for (const auto& c : cases) EXPECT_EQ(command_timeout_secs(c.command), c.secs) << c.command;
}

TEST(CommandOutput, BlockListIsCaseInsensitiveAndFirstInTableOrderWins) {
  struct {
    const char* command;
    const char* pattern;  // nullptr: allowed
  } cases[] = {
      {"TASKKILL /F /IM notepad.exe", "taskkill"},
      {"Get-ChildItem $HOME\\.vantreel", ".vantreel"},
      {"rm -rf /tmp/build", "rm -rf /"},
      {"rm -rf / ; taskkill /f", "taskkill"},
      {"RD /S /Q C:\\Windows", "rd /s /q c:\\"},
      {"tas\xE2\x84\xAA\xE2\x84\xAAill /pid 4", "taskkill"},  // KELVIN SIGN lower-cases to k
      {"ls -la ~", nullptr},
      {"echo vantreel", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto found = dangerous_pattern_in(c.command);
    if (c.pattern) {
      ASSERT_TRUE(found);
      EXPECT_EQ(*found, c.pattern);
    } else {
      EXPECT_FALSE(found);
    }
  }
  EXPECT_EQ(blocked_command_message("taskkill"),
            "Command blocked: contains 'taskkill'. This operation could damage Vantreel or user data.");
}

}  // namespace
}  // namespace vantreel::services::agent
