#include "services/agent/shell_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "helpers.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/process.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::agent {
namespace {

namespace fs = std::filesystem;

TEST(ShellCommands, QuotingKeepsEveryTextOneLiteralWord) {
  struct {
    const char* in;
    const char* quoted;
    const char* path;
  } cases[] = {
      {"", "''", "''"},
      {"a b", "'a b'", "'a b'"},
      {"it's", "'it'\\''s'", "'it'\\''s'"},
      {"$HOME `x` \\", "'$HOME `x` \\'", "'$HOME `x` \\'"},
      {"~/conf/a b", "'~/conf/a b'", "\"$HOME\"/'conf/a b'"},
      {"~", "'~'", "\"$HOME\""},
      {"~user/x", "'~user/x'", "'~user/x'"},
      {"/etc/~/x", "'/etc/~/x'", "'/etc/~/x'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(quote_shell_arg(c.in), c.quoted);
    EXPECT_EQ(quote_shell_path(c.in), c.path);
  }
}

TEST(ShellCommands, SearchTemplates) {
  EXPECT_EQ(build_grep_command("port", ".", false), "grep -rEn -- 'port' '.' 2>/dev/null | head -n 200");
  EXPECT_EQ(build_grep_command("port", ".", true), "grep -rEn -i -- 'port' '.' 2>/dev/null | head -n 200");
  EXPECT_EQ(build_find_command("*.toml", "/etc"), "find '/etc' -type f -name '*.toml' -print 2>/dev/null | head -n 200");
  EXPECT_EQ(build_find_command("a'b", ""), "find '' -type f -name 'a'\\''b' -print 2>/dev/null | head -n 200");
  const std::vector<std::string> skip{".vantreel"};
  EXPECT_EQ(build_grep_command("x", "~", false, skip),
            "grep -rEn '--exclude-dir=.vantreel' -- 'x' \"$HOME\" 2>/dev/null | head -n 200");
  EXPECT_EQ(build_find_command("*", "-delete", skip),
            "find './-delete' -name '.vantreel' -prune -o -type f -name '*' -print 2>/dev/null | head -n 200");
  // Every first character that find reads as the start of its expression gets "./".
  for (const char* folder : {"-delete", "(x", ")", ",", "!", "-"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(find_start_operand(folder), quote_shell_arg(std::string("./") + folder));
  }
  EXPECT_EQ(find_start_operand("~/-x"), "\"$HOME\"/'-x'");
  EXPECT_EQ(find_start_operand("a-b"), "'a-b'");
  EXPECT_EQ(build_remote_read_command("~/x y"),
            "if [ -e \"$HOME\"/'x y' ] && [ ! -f \"$HOME\"/'x y' ]; then echo 'Not a regular file' >&2; exit 1; fi; "
            "head -c 8001 -- \"$HOME\"/'x y'");
}

TEST(ShellCommands, WritePlanTemplate) {
  auto plan = build_remote_write_plan("~/it's.txt", "hi\n", "ab12");
  ASSERT_EQ(plan.pieces.size(), 1u);
  EXPECT_EQ(plan.pieces[0],
            "mkdir -p -- \"$(dirname -- \"$HOME\"/'it'\\''s.txt')\" && "
            "if [ -d \"$HOME\"/'it'\\''s.txt' ]; then echo 'Is a directory' >&2; exit 1; fi && "
            "if [ -e \"$HOME\"/'it'\\''s.txt' ] && [ ! -f \"$HOME\"/'it'\\''s.txt' ]; then echo 'Not a regular file' "
            ">&2; exit 1; fi && "
            "{ cp -p -- \"$HOME\"/'it'\\''s.txt' \"$HOME\"/'it'\\''s.txt.vantreel-ab12' 2>/dev/null || :; } && "
            "printf '%s' 'aGkK' | base64 -d > \"$HOME\"/'it'\\''s.txt.vantreel-ab12'");
  EXPECT_EQ(plan.finish, "mv -f -- \"$HOME\"/'it'\\''s.txt.vantreel-ab12' \"$HOME\"/'it'\\''s.txt'");
  EXPECT_EQ(plan.cleanup, "rm -f -- \"$HOME\"/'it'\\''s.txt.vantreel-ab12'");
  auto two = build_remote_write_plan("p", std::string(kRemoteWritePieceBytes + 1, 'x'), "t");
  ASSERT_EQ(two.pieces.size(), 2u);
  EXPECT_EQ(two.pieces[1], "printf '%s' 'eA==' | base64 -d >> 'p.vantreel-t'");
}

// Runs a command in dash with `cwd` as working folder and `home` as HOME.
platform::ProcessOutput dash(const std::string& command, const fs::path& cwd, const fs::path& home) {
  platform::SpawnOptions o;
  o.program = "/bin/dash";
  o.args = {"-c", command};
  o.cwd = cwd;
  o.env = {{"HOME", home.string()}};
  auto r = platform::run_process(o);
  EXPECT_TRUE(r.ok());
  return r.ok() ? std::move(*r) : platform::ProcessOutput{};
}

class ShellTree : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path root = home.path() / "tree";
  void SetUp() override {
    // Names with blanks, quotes and a dollar sign, which must reach grep and find unchanged.
    testing::write_all(root / "dir with blanks" / "it's $HOME.conf", "port = 8080\nPORT = 9\n");
    testing::write_all(root / "plain.toml", "name = 'x'\nport=1\n");
    testing::write_all(root / "-dash.toml", "nothing\n");
  }
};

TEST_F(ShellTree, GrepFindsThroughAwkwardNamesAndPatterns) {
  VANTREEL_POSIX_ONLY("the POSIX command templates run in /bin/sh");
  auto out = dash(build_grep_command("port", "dir with blanks", false), root, home.path());
  EXPECT_EQ(out.stdout_data, "dir with blanks/it's $HOME.conf:1:port = 8080\n");
  out = dash(build_grep_command("port", "dir with blanks", true), root, home.path());
  EXPECT_EQ(out.stdout_data, "dir with blanks/it's $HOME.conf:1:port = 8080\ndir with blanks/it's $HOME.conf:2:PORT = 9\n");
  // A pattern with a quote, and one that begins with a dash, are patterns.
  out = dash(build_grep_command("'x'", ".", false), root, home.path());
  EXPECT_EQ(out.stdout_data, "./plain.toml:1:name = 'x'\n");
  out = dash(build_grep_command("-?port=1", ".", false), root, home.path());
  EXPECT_EQ(out.stdout_data, "./plain.toml:2:port=1\n");
  // "~/" is the home folder of the shell.
  out = dash(build_grep_command("8080", "~/tree", false), fs::path("/"), home.path());
  EXPECT_EQ(out.stdout_data, home.path().string() + "/tree/dir with blanks/it's $HOME.conf:1:port = 8080\n");
  EXPECT_TRUE(out.status.success());
}

TEST_F(ShellTree, FindMatchesNamesOnlyAndNothingFoundIsSuccess) {
  VANTREEL_POSIX_ONLY("the POSIX command templates run in /bin/sh");
  auto out = dash(build_find_command("*$HOME*", "."), root, home.path());
  EXPECT_EQ(out.stdout_data, "./dir with blanks/it's $HOME.conf\n");
  out = dash(build_find_command("*.toml", "."), root, home.path());
  EXPECT_NE(out.stdout_data.find("./plain.toml\n"), std::string::npos);
  EXPECT_NE(out.stdout_data.find("./-dash.toml\n"), std::string::npos);
  out = dash(build_find_command("*.none", "missing folder"), root, home.path());
  EXPECT_EQ(out.stdout_data, "");
  EXPECT_TRUE(out.status.success());  // the pipeline's status is head's
}

// Hostile folder and pattern values: each must stay one operand, run nothing and remove nothing.
TEST_F(ShellTree, HostileValuesStayOperands) {
  VANTREEL_POSIX_ONLY("the POSIX command templates run in /bin/sh");
  const fs::path keep = root / "keep" / "data.txt";
  testing::write_all(keep, "precious\n");
  fs::create_directories(root / "-delete");
  testing::write_all(root / "-delete" / "inside.txt", "x\n");
  const std::vector<std::string> skip{".vantreel"};
  const std::vector<std::string> hostile = {
      "-delete", "-exec touch pwned ;", "(", "!", ",", "-", "--", "-name", ";touch pwned", "$(touch pwned)",
      "`touch pwned`", "a'b\"c", "line\nbreak", "\xC3\xBCn\xC3\xAF", "-fprint pwned", "-o -delete",
  };
  for (const std::string& value : hostile) {
    SCOPED_TRACE(::testing::PrintToString(value));
    for (const std::string& command :
         {build_find_command(value, "."), build_find_command("*", value), build_grep_command(value, ".", false),
          build_grep_command("x", value, true), build_find_command(value, value, skip)}) {
      SCOPED_TRACE(command);
      dash(command, root, home.path());
      EXPECT_FALSE(fs::exists(root / "pwned"));
      EXPECT_EQ(testing::read_all(keep), "precious\n");
      EXPECT_TRUE(fs::exists(root / "-delete" / "inside.txt"));
    }
  }
  // The folder "-delete" is searched as a folder.
  auto out = dash(build_find_command("*.txt", "-delete"), root, home.path());
  EXPECT_EQ(out.stdout_data, "./-delete/inside.txt\n");
}

TEST_F(ShellTree, SkippedFoldersAreNotSearched) {
  VANTREEL_POSIX_ONLY("the POSIX command templates run in /bin/sh");
  testing::write_all(root / ".vantreel" / "secret.key", "port = key\n");
  const std::vector<std::string> skip{".vantreel"};
  auto grep = dash(build_grep_command("port", ".", false, skip), root, home.path());
  EXPECT_EQ(grep.stdout_data.find("secret.key"), std::string::npos) << grep.stdout_data;
  EXPECT_NE(grep.stdout_data.find("plain.toml"), std::string::npos);
  auto find = dash(build_find_command("*", ".", skip), root, home.path());
  EXPECT_EQ(find.stdout_data.find("secret.key"), std::string::npos) << find.stdout_data;
  EXPECT_NE(find.stdout_data.find("plain.toml"), std::string::npos);
}

TEST_F(ShellTree, BothSearchesStopAtTwoHundredLines) {
  VANTREEL_POSIX_ONLY("the POSIX command templates run in /bin/sh");
  std::string many;
  for (int i = 0; i < 250; ++i) many += "hit " + std::to_string(i) + "\n";
  testing::write_all(root / "many" / "lines.txt", many);
  for (int i = 0; i < 230; ++i) testing::write_all(root / "many" / ("f" + std::to_string(i) + ".hit"), "");
  auto grep = dash(build_grep_command("^hit", "many", false), root, home.path());
  EXPECT_EQ(std::count(grep.stdout_data.begin(), grep.stdout_data.end(), '\n'), 200);
  EXPECT_EQ(grep.stdout_data.substr(0, 22), "many/lines.txt:1:hit 0");
  auto find = dash(build_find_command("*.hit", "many"), root, home.path());
  EXPECT_EQ(std::count(find.stdout_data.begin(), find.stdout_data.end(), '\n'), 200);
}

// Every command of a write plan, run in order in dash, must leave exactly the content behind.
class RemoteWrite : public ShellTree {
 protected:
  void write(const std::string& path, const std::string& content) {
    auto plan = build_remote_write_plan(path, content, "t1");
    for (const auto& piece : plan.pieces) {
      auto out = dash(piece, root, home.path());
      ASSERT_TRUE(out.status.success()) << out.stderr_data;
    }
    auto out = dash(plan.finish, root, home.path());
    ASSERT_TRUE(out.status.success()) << out.stderr_data;
  }
};

TEST_F(RemoteWrite, DecodedOnTheServerTheBytesAreExact) {
  VANTREEL_POSIX_ONLY("the POSIX command templates run in /bin/sh");
  std::string big;
  for (int i = 0; big.size() < 3 * kRemoteWritePieceBytes + 17; ++i) big += "line " + std::to_string(i) + " \xE2\x82\xAC\n";
  struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"delimiter line", "a\nVANTREEL_EOF\ntouch pwned\nb"},
      {"no final line feed", "last line"},
      {"final line feed kept single", "x\n"},
      {"empty", ""},
      {"NUL and invalid UTF-8", std::string("a\0b\xFF\xC3(", 6)},
      {"shell text", "$(touch pwned) `touch pwned` $HOME \\ ' \""},
      {"several pieces", big},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write("out dir/it's $x.txt", c.content);
    EXPECT_EQ(testing::read_all(root / "out dir" / "it's $x.txt"), c.content);
  }
  EXPECT_FALSE(fs::exists(root / "pwned"));
  EXPECT_FALSE(fs::exists(root / "out dir" / "it's $x.txt.vantreel-t1"));
  EXPECT_GT(build_remote_write_plan("p", big, "t").pieces.size(), 3u);
  for (const auto& piece : build_remote_write_plan("p", big, "t").pieces) EXPECT_LT(piece.size(), 128u * 1024);
}

TEST_F(RemoteWrite, TildeKeepsModeAndRefusesAFolder) {
  VANTREEL_POSIX_ONLY("the POSIX command templates run in /bin/sh");
  testing::write_all(home.path() / "bin" / "tool.sh", "old");
  fs::permissions(home.path() / "bin" / "tool.sh", fs::perms(0750));
  write("~/bin/tool.sh", "#!/bin/sh\n");
  EXPECT_EQ(testing::read_all(home.path() / "bin" / "tool.sh"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(home.path() / "bin" / "tool.sh").permissions() & fs::perms::all, fs::perms(0750));

  fs::create_directories(root / "a folder");
  auto plan = build_remote_write_plan("a folder", "x", "t1");
  auto out = dash(plan.pieces[0], root, home.path());
  EXPECT_FALSE(out.status.success());
  EXPECT_EQ(out.stderr_data, "Is a directory\n");
  EXPECT_TRUE(fs::is_directory(root / "a folder"));
}

TEST(ShellCommands, Base64MatchesTheStandardAlphabet) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode(std::string("\xFF\xFE\x00", 3)), "//4A");
}

}  // namespace
}  // namespace vantreel::services::agent
