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
