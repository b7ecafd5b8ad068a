#include "services/agent/command_guard.hpp"

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "services/agent/local_command.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::agent {
namespace {

const CommandGuardContext kContext{"/home/u", {".vantreel"}};

TEST(CommandGuard, TheDataFolderIsRefusedHoweverItIsSpelt) {
  struct {
    const char* command;
    const char* refused;  // nullptr: allowed
  } cases[] = {
      {"cat ~/.vantreel/config/.encryption_key", ".vantreel"},
      {"cat ~/.vant''reel/config/x", ".vantreel"},
      {"cat ~/.vant\"\"reel/x", ".vantreel"},
      {"cat ~/.vant\\reel/x", ".vantreel"},
      {"cat ~/'.vantreel'/x", ".vantreel"},
      {"cat \"$HOME\"/.van\"treel\"/x", ".vantreel"},
      {"cat ${HOME}/.vantr'e'el", ".vantreel"},
      {"cd ~; cat .vantreel/config/ssh_servers.json", ".vantreel"},
      {"cd ~ && cat .vant\\\nreel/x", ".vantreel"},
      {"rm -rf ~/.vant*", ".vantreel"},
      {"tar czf x.tgz ~/.v?ntreel", ".vantreel"},
      {"cp -r $HOME/.[v]antreel /tmp", ".vantreel"},
      {"ls ~/.*/config", ".vantreel"},
      {"rm -rf '/'", "rm -rf /"},
      {"r''m -rf /", "rm -rf /"},
      {"TASK\"KILL\" /im x.exe", "taskkill"},
      {"rm -rf ~/build", nullptr},  // the home folder expanded is no "rm -rf /"
      // Not the data folder, or not a glob the shell would expand.
      {"ls ~/*", nullptr},
      {"ls ~/.vant'*'", nullptr},
      {"find . -name '*.vant*'", nullptr},
      {"echo vantreel", nullptr},
      {"cat ~/.vantreelish", ".vantreel"},  // the plain text test is as strict as it always was
      {"ls ~user/.config", nullptr},
      {"echo $HOMER/x", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto refused = refused_command_pattern(c.command, kContext);
    if (c.refused) {
      EXPECT_EQ(refused.value_or("(allowed)"), c.refused);
    } else {
      EXPECT_FALSE(refused) << *refused;
    }
  }
}

TEST(CommandGuard, WordsAreWhatTheShellSees) {
  std::optional<std::string> home = "/h";
  EXPECT_EQ(shell_words("a 'b c' d\\ e \"f$HOME\" ~/x x=~/y ~u '' ;|g", home),
            (std::vector<std::string>{"a", "b c", "d e", "f/h", "/h/x", "x=/h/y", "~u", "", "g"}));
  EXPECT_EQ(shell_words("'~/x' \"~\" \\~", home), (std::vector<std::string>{"~/x", "~", "~"}));
  EXPECT_EQ(shell_words("~/x", std::nullopt), (std::vector<std::string>{"~/x"}));
}

TEST(CommandGuard, GlobMatchingFollowsTheShell) {
  struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {".vant*", ".vantreel", true},   {"*", ".vantreel", false},     {".*", ".vantreel", true},
      {"?vantreel", ".vantreel", false}, {".[v]antreel", ".vantreel", true}, {".[!x]antreel", ".vantreel", true},
      {".[a-z]antreel", ".vantreel", true}, {".[^v]antreel", ".vantreel", false}, {".vant\\*", ".vantreel", false},
      {"*reel", "x-reel", true},       {"[", "[", true},              {"a*b*c", "aXbYc", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(glob_matches(c.pattern, c.name), c.matches);
  }
}

TEST(CommandGuard, TheLocalRunnerRefusesBeforeAnythingStarts) {
  testing::TempHome home;
  Runtime rt{1, 1};
  testing::write_all(home.data_dir() / "config" / ".encryption_key", "k");
  for (const char* command : {"rm -rf ~/.vant*", "cd ~; rm -r .vant''reel", "rm -r \"$HOME\"/.vantr\\eel"}) {
    SCOPED_TRACE(command);
    auto r = test::run_sync(rt, exec_local_command(rt, command));
    EXPECT_EQ(r, ToolOutcome::fail("Command blocked: contains '.vantreel'. This operation could damage Vantreel or "
                                   "user data."));
  }
  EXPECT_EQ(testing::read_all(home.data_dir() / "config" / ".encryption_key"), "k");
}

}  // namespace
}  // namespace vantreel::services::agent
