#include "services/agent/file_tools.hpp"

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "services/agent/search_tools.hpp"
#include "services/agent/shell_commands.hpp"
#include "support/fake_bin.hpp"
#include "support/file_bytes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::agent {
namespace {

namespace fs = std::filesystem;
using test::run_sync;

const std::string kEuro = "\xE2\x82\xAC";

class FileTools : public ::testing::Test {
 protected:
  testing::TempHome home;
  Runtime rt{2, 2};
  fs::path work = home.path() / "work";
  test::DashServers servers{rt, work, home.path(), {"web1"}};
  AgentToolContext ctx{rt, servers};

  void SetUp() override { fs::create_directories(work); }
  std::string at(const std::string& name) const { return (work / name).string(); }
  ToolOutcome read(const std::string& path, const std::string& server = "local") {
    return run_sync(rt, read_file_on_target(ctx, path, server));
  }
  ToolOutcome edit(const std::string& path, const std::string& from, const std::string& to,
                   const std::string& server = "local") {
    return run_sync(rt, edit_file_on_target(ctx, path, from, to, server));
  }
  ToolOutcome write(const std::string& path, const std::string& content, const std::string& server = "local") {
    return run_sync(rt, write_file_over_ssh(ctx, path, content, server));
  }
};

TEST_F(FileTools, ReadsABoundedViewOnBothSides) {
  VANTREEL_POSIX_ONLY("the remote side runs the POSIX command templates in /bin/sh");
  const std::string marker = "\n... [file truncated]";
  struct {
    const char* name;
    std::string bytes;
    ToolOutcome expected;
  } cases[] = {
      {"exactly the cap", std::string(8000, 'a'), ToolOutcome::ok(std::string(8000, 'a'))},
      {"one over", std::string(8001, 'b'), ToolOutcome::ok(std::string(8000, 'b') + marker)},
      {"character across the cut", std::string(7998, 'c') + kEuro + "tail",
       ToolOutcome::ok(std::string(7998, 'c') + marker)},
      {"empty", "", ToolOutcome::ok("")},
      {"not UTF-8", "ok\xFF", ToolOutcome::fail("Failed to read file: stream did not contain valid UTF-8")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_all(work / "f", c.bytes);
    EXPECT_EQ(read(at("f")), c.expected);
    EXPECT_EQ(read("f", "web1"), c.expected);  // the same file, read through the server
  }
  EXPECT_EQ(read(at("missing")), ToolOutcome::fail("Failed to read file: No such file or directory"));
  EXPECT_EQ(read(work.string()), ToolOutcome::fail("Failed to read file: Is a directory"));
  auto remote_missing = read("missing", "web1");
  EXPECT_FALSE(remote_missing.success);
  EXPECT_NE(remote_missing.output.find("No such file or directory"), std::string::npos) << remote_missing.output;
  EXPECT_EQ(servers.sent().back().command, build_remote_read_command("missing"));
}

TEST_F(FileTools, EditReplacesExactlyOneOccurrence) {
  VANTREEL_POSIX_ONLY("the remote side runs the POSIX command templates in /bin/sh");
  const std::string tail = " Add more surrounding context to old_string so it identifies exactly one location.";
  struct {
    const char* name;
    std::string before, from, to;
    ToolOutcome expected;
    std::string after;  // the file afterwards
  } cases[] = {
      {"not found", "alpha\n", "beta", "x",
       ToolOutcome::fail("old_string not found in 'P'. The file content may have changed; re-read the file and try "
                         "again with the exact current substring."),
       "alpha\n"},
      {"two matches", "x=1\nx=1\n", "x=1", "x=2",
       ToolOutcome::fail("old_string is ambiguous \u2014 found 2 matches in 'P'." + tail), "x=1\nx=1\n"},
      {"no overlap", "aaa", "aa", "b", ToolOutcome::ok("Edited 'P' \u2014 replaced 1 line(s) with 1 line(s)."), "ba"},
      {"CRLF kept", "a\r\nb\r\nc\r\n", "a\r\nb", "A\r\nB\r\nB2",
       ToolOutcome::ok("Edited 'P' \u2014 replaced 2 line(s) with 3 line(s)."), "A\r\nB\r\nB2\r\nc\r\n"},
      {"LF does not match CRLF", "a\r\nb\r\n", "a\nb", "x",
       ToolOutcome::fail("old_string not found in 'P'. The file content may have changed; re-read the file and try "
                         "again with the exact current substring."),
       "a\r\nb\r\n"},
      {"to two lines", "one\n", "one", "two\nlines\n",
       ToolOutcome::ok("Edited 'P' \u2014 replaced 1 line(s) with 2 line(s)."), "two\nlines\n\n"},
      {"to nothing", "keep drop keep", " drop", "", ToolOutcome::ok("Edited 'P' \u2014 replaced 1 line(s) with 1 line(s)."),
       "keep keep"},
      {"truncated view", std::string(9000, 'z') + "needle", "z", "y",
       ToolOutcome::fail("File 'P' is too large to edit safely (read returned a truncated view). Use shell_exec with "
                         "sed/awk for large-file edits, or split the change into smaller pieces."),
       std::string(9000, 'z') + "needle"},
      {"marker text in a small file", "x [output truncated, showing last 7KB]", "x", "y",
       ToolOutcome::fail("File 'P' is too large to edit safely (read returned a truncated view). Use shell_exec with "
                         "sed/awk for large-file edits, or split the change into smaller pieces."),
       "x [output truncated, showing last 7KB]"},
  };
  for (const char* server : {"local", "web1"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(server) + ": " + c.name);
      testing::write_all(work / "e.txt", c.before);
      std::string path = std::string(server) == "local" ? at("e.txt") : "e.txt";
      ToolOutcome expected = c.expected;
      for (auto p = expected.output.find("'P'"); p != std::string::npos; p = expected.output.find("'P'"))
        expected.output.replace(p, 3, "'" + path + "'");
      EXPECT_EQ(edit(path, c.from, c.to, server), expected);
      EXPECT_EQ(testing::read_all(work / "e.txt"), c.after);
    }
  }
}

TEST_F(FileTools, EditOfAnUnknownServerNamesTheRunnersRefusal) {
  EXPECT_EQ(edit("/etc/x", "a", "b", "db9"),
            ToolOutcome::fail("Cannot read file '/etc/x': SSH auto-connect failed: SSH server 'db9' not found in "
                              "saved servers"));
  // The build without SSH answers every server call the same way.
  ServerAccess none;
  AgentToolContext bare{rt, none};
  EXPECT_EQ(run_sync(rt, read_file_on_target(bare, "/etc/hosts", "web1")),
            ToolOutcome::fail("SSH is not available in this build"));
  EXPECT_EQ(run_sync(rt, write_file_over_ssh(bare, "/tmp/x", "x", "web1")),
            ToolOutcome::fail("Failed to write file: SSH is not available in this build"));
}

TEST_F(FileTools, LocalWriteCreatesFoldersAndWritesExactBytes) {
  VANTREEL_POSIX_ONLY("symbolic links");
  std::string path = at("new/deeper/file.bin");
  EXPECT_EQ(write(path, "12345"), ToolOutcome::ok("Written 5 bytes to " + path));
  EXPECT_EQ(testing::read_all(path), "12345");
  EXPECT_EQ(write(path, ""), ToolOutcome::ok("Written 0 bytes to " + path));
  EXPECT_EQ(testing::read_all(path), "");
  // Through a symlink: the link stays, its target changes.
  testing::write_all(work / "real.conf", "old");
  fs::create_symlink(work / "real.conf", work / "link.conf");
  EXPECT_TRUE(write(at("link.conf"), "new").success);
  EXPECT_TRUE(fs::is_symlink(work / "link.conf"));
  EXPECT_EQ(testing::read_all(work / "real.conf"), "new");
  testing::write_all(work / "blocker", "file");
  auto r = write(at("blocker/x"), "x");
  EXPECT_EQ(r.output.rfind("Failed to create directory: ", 0), 0u) << r.output;
}

TEST_F(FileTools, RemoteWriteReportsBytesAndChunksAndCleansUpAfterAFailure) {
  VANTREEL_POSIX_ONLY("the remote side runs the POSIX command templates in /bin/sh");
  std::string big(2 * kRemoteWritePieceBytes + 5, 'q');
  EXPECT_EQ(write("sub dir/f", "no line feed", "web1"), ToolOutcome::ok("Written 12 bytes to sub dir/f"));
  EXPECT_EQ(testing::read_all(work / "sub dir" / "f"), "no line feed");
  EXPECT_EQ(write("big", big, "web1"), ToolOutcome::ok("Written 96005 bytes to big (3 chunks)"));
  EXPECT_EQ(testing::read_all(work / "big"), big);

  servers.fail_at = servers.sent().size() + 3;  // the second piece, after the target probe and the first
  EXPECT_EQ(write("big", std::string(big.size(), 'r'), "web1"),
            ToolOutcome::fail("Failed writing chunk 2/3: SSH command failed: connection lost"));
  EXPECT_EQ(testing::read_all(work / "big"), big);  // the old file stays whole
  for (const auto& entry : fs::directory_iterator(work))
    EXPECT_EQ(entry.path().filename().string().find(".vantreel-"), std::string::npos) << entry.path();
}

TEST_F(FileTools, RemoteWritesLogTheirShapeNeverTheContent) {
  VANTREEL_POSIX_ONLY("the remote side runs the POSIX command templates in /bin/sh");
  testing::LogCapture log;
  const std::string content = "secret-body-0123456789";
  EXPECT_TRUE(write("notes/x.txt", content, "web1").success);
  EXPECT_TRUE(log.contains("[AgentTools] SSH exec on web1: file_write piece 1/1 of notes/x.txt (22 bytes)"));
  for (const auto& m : log.messages()) {
    EXPECT_EQ(m.find(content), std::string::npos) << m;
    EXPECT_EQ(m.find(base64_encode(content).substr(0, 16)), std::string::npos) << m;
  }
}

TEST_F(FileTools, ProgramDataIsRefusedAlsoThroughSymlinks) {
  VANTREEL_POSIX_ONLY("symbolic links");
  testing::write_all(home.data_dir() / "config" / "ssh_servers.json", "[]");
  testing::write_all(home.data_dir() / "config" / ".encryption_key", "k");
  fs::path relay = home.path() / "relay";
  testing::write_all(relay / "codex.json", "{}");
  testing::ScopedEnv relay_env("VANTREEL_RELAY_DIR", relay.string());
  fs::create_directory_symlink(home.data_dir() / "config", work / "innocent");
  fs::create_symlink(relay / "codex.json", work / "codex-link.json");

  for (const std::string& path : {(home.data_dir() / "config" / "ssh_servers.json").string(),
                                  at("innocent/.encryption_key"), at("innocent/../innocent/ssh_servers.json"),
                                  at("codex-link.json"), (relay / "new.json").string(), home.data_dir().string()}) {
    SCOPED_TRACE(path);
    std::string refusal = "Access denied: '" + path + "' is inside Vantreel's own data folder";
    EXPECT_EQ(read(path), ToolOutcome::fail(refusal));
    EXPECT_EQ(write(path, "x"), ToolOutcome::fail(refusal));
    EXPECT_EQ(edit(path, "[", "x"), ToolOutcome::fail("Cannot read file '" + path + "': " + refusal));
  }
  EXPECT_EQ(testing::read_all(home.data_dir() / "config" / "ssh_servers.json"), "[]");
  EXPECT_EQ(testing::read_all(relay / "codex.json"), "{}");
  EXPECT_FALSE(fs::exists(relay / "new.json"));
  // The searches refuse such a folder on this machine too.
  auto grep = run_sync(rt, grep_on_target(ctx, "key", at("innocent"), false, "local"));
  EXPECT_EQ(grep, ToolOutcome::fail("Access denied: '" + at("innocent") + "' is inside Vantreel's own data folder"));
  // Beside those folders everything is allowed.
  testing::write_all(home.path() / ".vantreel-notes", "mine");
  EXPECT_EQ(read((home.path() / ".vantreel-notes").string()), ToolOutcome::ok("mine"));
}

TEST_F(FileTools, LocalSearchesRunThePosixTemplates) {
  VANTREEL_POSIX_ONLY("the POSIX command templates run in /bin/sh");
  testing::write_all(work / "a b" / "x's.toml", "port = 1\n");
  auto grep = run_sync(rt, grep_on_target(ctx, "PORT", at("a b"), true, "local"));
  EXPECT_EQ(grep, ToolOutcome::ok(at("a b") + "/x's.toml:1:port = 1\n"));
  auto glob = run_sync(rt, glob_on_target(ctx, "*.toml", at("a b"), ""));
  EXPECT_EQ(glob, ToolOutcome::ok(at("a b") + "/x's.toml\n"));
  auto none = run_sync(rt, glob_on_target(ctx, "*.none", at("a b"), "local"));
  EXPECT_EQ(none, ToolOutcome::ok("Command completed (exit code: 0)"));
}

}  // namespace
}  // namespace vantreel::services::agent
