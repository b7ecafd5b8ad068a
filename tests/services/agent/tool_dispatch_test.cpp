#include "services/agent/tool_dispatch.hpp"

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "support/file_bytes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::agent {
namespace {

namespace fs = std::filesystem;
using test::run_sync;

// Records the server-bound tools that are more than one command, answering with what they got
// (" stopped" when the turn's stop has fired).
class RecordingServers : public test::DashServers {
 public:
  using DashServers::DashServers;
  static std::string stopped(const std::stop_token& stop) { return stop.stop_requested() ? " stopped" : ""; }
  Awaitable<ToolOutcome> get_sudo_password(std::string id) override { co_return ToolOutcome::ok("sudo " + id); }
  Awaitable<ToolOutcome> deploy_plugin(std::string id, std::string plugin, std::uint16_t port, std::stop_token stop) override {
    co_return ToolOutcome::ok("deploy " + id + " " + plugin + " " + std::to_string(port) + stopped(stop));
  }
  Awaitable<ToolOutcome> upload_file(std::string id, std::string local, std::string remote, std::stop_token stop) override {
    co_return ToolOutcome::ok("upload " + id + " " + local + " " + remote + stopped(stop));
  }
  Awaitable<ToolOutcome> download_file(std::string id, std::string remote, std::string local, std::stop_token stop) override {
    co_return ToolOutcome::ok("download " + id + " " + remote + " " + local + stopped(stop));
  }
};

class Dispatch : public ::testing::Test {
 protected:
  testing::TempHome home;
  Runtime rt{2, 2};
  fs::path work = home.path() / "work";
  RecordingServers servers{rt, work, home.path(), {"web1", "db2", "Local"}};
  AgentToolContext ctx{rt, servers};
  void SetUp() override { fs::create_directories(work); }

  ToolOutcome call(const std::string& name, const std::string& args, std::vector<std::string> ids = {}) {
    return run_sync(rt, execute_agent_tool(ctx, name, args, std::move(ids)));
  }
  // The server ids the recorded commands went to, and forget them.
  std::vector<std::string> sent_to() {
    std::vector<std::string> out;
    for (const auto& s : servers.sent()) out.push_back(s.server_id);
    return out;
  }
};

TEST_F(Dispatch, ArgumentsAreParsedFirstAndRefusalsAreWordForWord) {
  VANTREEL_POSIX_ONLY("the local commands run in /bin/sh");
  struct {
    const char* name;
    const char* args;
    const char* expected;  // the whole output, success false
  } cases[] = {
      {"file_read", "{}", "Empty path"},
      {"file_read", R"({"path": 5})", "Empty path"},
      {"file_read", R"({"path": ""})", "Empty path"},
      {"shell_exec", "[]", "Empty command"},
      {"shell_exec", "null", "Empty command"},
      {"file_write", R"({"content": "x"})", "Empty path"},
      {"file_edit", "{}", "Empty path"},
      {"file_edit", R"({"path": "/x"})", "old_string cannot be empty"},
      {"grep", R"({"path": "/"})", "pattern is required"},
      {"glob", R"({"pattern": ""})", "pattern is required"},
      {"web_fetch", R"({"url": 5})", "URL is required"},
      {"web_fetch", R"({"url": ""})", "URL is required"},
      {"web_fetch", R"({"url": "HTTPS://example.com"})", "URL must start with http:// or https://"},
      {"web_fetch", R"({"url": "ftp://example.com"})", "URL must start with http:// or https://"},
      {"deploy_plugin_source", R"({"server_id": "web1"})", "server_id and plugin_id are required"},
      {"deploy_plugin_source", R"({"server_id": "web1", "plugin_id": "p", "port": 70000})",
       "port must be between 1 and 65535"},
      {"deploy_plugin_source", R"({"server_id": "web1", "plugin_id": "p", "port": 0})",
       "port must be between 1 and 65535"},
      {"deploy_plugin_source", R"({"server_id": "web1", "plugin_id": "p", "port": -1})",
       "port must be between 1 and 65535"},
      {"upload_file", R"({"local_path": "/a", "remote_path": "/b", "server_id": ""})",
       "local_path, remote_path, and server_id are all required"},
      {"download_file", R"({"remote_path": "/a", "local_path": "/b"})",
       "remote_path, local_path, and server_id are all required"},
      {"Shell_Exec", R"({"command": "ls"})", "Unknown tool: Shell_Exec"},
      {"no_such_tool", "{}", "Unknown tool: no_such_tool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    EXPECT_EQ(call(c.name, c.args, {"web1"}), ToolOutcome::fail(c.expected));
  }
  EXPECT_TRUE(servers.sent().empty());  // nothing ran

  // Not one JSON value: refused before the name is looked at.
  for (const char* bad : {R"({"command": "ls"} x)", R"({"command": "ls"}})", R"({1: 2})", "", "{\"a\": \"\xFF\"}"}) {
    SCOPED_TRACE(bad);
    for (const char* name : {"shell_exec", "no_such_tool"}) {
      auto r = call(name, bad);
      EXPECT_FALSE(r.success);
      EXPECT_EQ(r.output.rfind("Invalid tool arguments: parse error", 0), 0u) << r.output;
    }
  }
  // Nesting is bounded by the program's limit for outside JSON, counted on the text before
  // anything is built: at the limit the value is read (and is no object: no command).
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_EQ(call("shell_exec", nested(256)), ToolOutcome::fail("Empty command"));
  for (std::size_t depth : {257u, 60'000u}) {
    SCOPED_TRACE(depth);
    for (const char* name : {"shell_exec", "no_such_tool"})
      EXPECT_EQ(call(name, R"({"command":"ls","deep":)" + nested(depth) + "}"),
                ToolOutcome::fail("Invalid tool arguments: nested deeper than 256 levels"));
  }
  // White space after the value is fine.
  EXPECT_EQ(call("shell_exec", "{\"command\": \"echo ok\"}\n \t\r\n"), ToolOutcome::ok("ok\n"));
}

TEST_F(Dispatch, ANulInAPathOrNameIsRefusedNotCut) {
  VANTREEL_POSIX_ONLY("the local commands run in /bin/sh");
  const std::string target = (work / "target").string();
  struct {
    const char* name;
    std::string args;
    std::vector<std::string> ids;
    const char* key;
  } cases[] = {
      {"file_write", R"({"path": ")" + target + R"(\u0000.evil", "content": "x"})", {}, "path"},
      {"file_edit", R"({"path": ")" + target + R"(\u0000.evil", "old_string": "a"})", {}, "path"},
      {"file_read", R"({"path": ")" + target + R"(\u0000"})", {}, "path"},
      {"file_read", R"({"path": "/etc/hosts\u0000x"})", {"web1"}, "path"},
      {"file_write", R"({"path": "/srv/a\u0000b", "content": "x"})", {"web1"}, "path"},
      {"file_read", R"({"path": "/etc/hosts", "server_id": "web1\u0000"})", {}, "server_id"},
      {"grep", R"({"pattern": "x", "path": ")" + target + R"(\u0000/.."})", {}, "path"},
      {"grep", R"({"pattern": "a\u0000b"})", {"web1"}, "pattern"},
      {"glob", R"({"pattern": "*", "path": "/\u0000etc"})", {"web1"}, "path"},
      {"shell_exec", R"({"command": "rm -rf )" + target + R"(\u0000/keep"})", {}, "command"},
      {"web_fetch", R"({"url": "http://example.com/\u0000"})", {}, "url"},
      {"get_sudo_password", R"({"server_id": "web1\u0000x"})", {}, "server_id"},
      {"upload_file", R"({"local_path": "/a\u0000", "remote_path": "/b", "server_id": "db2"})", {}, "local_path"},
      {"upload_file", R"({"local_path": "/a", "remote_path": "/b\u0000.sh", "server_id": "db2"})", {}, "remote_path"},
      {"download_file", R"({"remote_path": "/a", "local_path": ")" + target + R"(\u0000", "server_id": "db2"})", {},
       "local_path"},
      {"deploy_plugin_source", R"({"server_id": "db2", "plugin_id": "p\u0000"})", {}, "plugin_id"},
  };
  fs::create_directories(work / "target" / "keep");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call(c.name, c.args, c.ids), ToolOutcome::fail(std::string(c.key) + " contains a NUL character"));
  }
  EXPECT_TRUE(servers.sent().empty());
  EXPECT_TRUE(fs::is_directory(work / "target" / "keep"));
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);

  // What a tool writes may hold NUL bytes, and so may the text an edit looks for.
  const std::string file = (work / "bytes.bin").string();
  EXPECT_TRUE(call("file_write", R"({"path": ")" + file + R"(", "content": "a\u0000b"})").success);
  EXPECT_EQ(testing::read_all(work / "bytes.bin"), std::string("a\0b", 3));
  EXPECT_TRUE(call("file_edit", R"({"path": ")" + file + R"(", "old_string": "\u0000", "new_string": "-"})").success);
  EXPECT_EQ(testing::read_all(work / "bytes.bin"), "a-b");
}

TEST_F(Dispatch, ServerIdsAreResolvedAgainstTheSessionTarget) {
  VANTREEL_POSIX_ONLY("the local commands run in /bin/sh");
  testing::LogCapture log;
  const std::string guard = "[AgentTools] GUARD: model omitted server_id (got '{}'), auto-redirecting to session "
                            "target 'web1'";
  auto warning = [&](const std::string& got) {
    std::string w = guard;
    return w.replace(w.find("{}"), 2, got);
  };
  struct {
    const char* args;
    std::vector<std::string> ids;
    std::vector<std::string> sent_to;  // empty: ran on this machine
    const char* warned;                // what the warning quotes; nullptr: no warning
  } cases[] = {
      {R"({"command": "true"})", {"local", "", "web1"}, {"web1"}, "local"},
      {R"({"command": "true", "server_id": "local"})", {"web1"}, {"web1"}, "local"},
      {R"({"command": "true", "server_id": ""})", {"web1"}, {"web1"}, ""},
      {R"({"command": "true", "server_id": 7})", {"web1"}, {"web1"}, "local"},
      {R"({"command": "true", "server_id": "db2"})", {"web1"}, {"db2"}, nullptr},
      {R"({"command": "true", "server_id": "Local"})", {}, {"Local"}, nullptr},
      {R"({"command": "true", "server_id": ""})", {}, {}, nullptr},
      {R"({"command": "true"})", {"", "local"}, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto before = log.records().size();
    auto sent_before = servers.sent().size();
    EXPECT_EQ(call("shell_exec", c.args, c.ids), ToolOutcome::ok("Command completed (exit code: 0)"));
    auto all = sent_to();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(sent_before), all.end()), c.sent_to);
    std::vector<std::string> warnings;
    auto records = log.records();
    for (auto i = before; i < records.size(); ++i)
      if (records[i].level == log::Level::Warn) warnings.push_back(records[i].message);
    if (c.warned)
      EXPECT_EQ(warnings, std::vector<std::string>{warning(c.warned)});
    else
      EXPECT_TRUE(warnings.empty());
  }
  EXPECT_EQ(resolve_tool_server_id(std::nullopt, std::nullopt), "local");
  EXPECT_EQ(resolve_tool_server_id(std::nullopt, ""), "");
}

TEST_F(Dispatch, EachToolReadsItsOwnKeys) {
  VANTREEL_POSIX_ONLY("the local commands run in /bin/sh");
  struct {
    const char* name;
    const char* args;
    std::vector<std::string> ids;
    ToolOutcome expected;
    const char* command;  // what reached the server, nullptr: nothing
  } cases[] = {
      {"get_sudo_password", "{}", {"web1"}, ToolOutcome::ok("sudo web1"), nullptr},
      {"get_sudo_password", "{}", {}, ToolOutcome::ok("sudo local"), nullptr},
      {"upload_file", R"({"local_path": "/a", "remote_path": "/b", "server_id": "local"})", {"web1"},
       ToolOutcome::ok("upload local /a /b"), nullptr},
      {"download_file", R"({"remote_path": "/a", "local_path": "/b", "server_id": "db2"})", {"web1"},
       ToolOutcome::ok("download db2 /a /b"), nullptr},
      {"deploy_plugin_source", R"({"server_id": "db2", "plugin_id": "p", "port": 4464})", {},
       ToolOutcome::ok("deploy db2 p 4464"), nullptr},
      {"deploy_plugin_source", R"({"server_id": "db2", "plugin_id": "p", "port": 1.5})", {},
       ToolOutcome::ok("deploy db2 p 8090"), nullptr},
      {"deploy_plugin_source", R"({"server_id": "db2", "plugin_id": "p", "port": "80"})", {},
       ToolOutcome::ok("deploy db2 p 8090"), nullptr},
      {"deploy_plugin_source", R"({"server_id": "db2", "plugin_id": "p"})", {}, ToolOutcome::ok("deploy db2 p 8090"),
       nullptr},
      {"grep", R"({"pattern": "port", "case_insensitive": "true"})", {"web1"},
       ToolOutcome::ok("Command completed (exit code: 0)"), "grep -rEn -- 'port' '.' 2>/dev/null | head -n 200"},
      {"grep", R"({"pattern": "port", "case_insensitive": true, "path": ""})", {"web1"},
       ToolOutcome::ok("Command completed (exit code: 0)"), "grep -rEn -i -- 'port' '' 2>/dev/null | head -n 200"},
      {"glob", R"({"pattern": "*.toml", "path": "/etc", "server_id": "db2"})", {"web1"},
       ToolOutcome::ok("Command completed (exit code: 0)"), "find '/etc' -type f -name '*.toml' -print 2>/dev/null | head -n 200"},
      {"file_read", R"({"path": "/nope", "server_id": "web1"})", {},
       ToolOutcome::fail("head: cannot open '/nope' for reading: No such file or directory\n"),
       "if [ -e '/nope' ] && [ ! -f '/nope' ]; then echo 'Not a regular file' >&2; exit 1; fi; "
       "head -c 8001 -- '/nope'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    auto before = servers.sent().size();
    EXPECT_EQ(call(c.name, c.args, c.ids), c.expected);
    auto sent = servers.sent();
    if (c.command) {
      ASSERT_EQ(sent.size(), before + 1);
      EXPECT_EQ(sent.back().command, c.command);
    } else {
      EXPECT_EQ(sent.size(), before);
    }
  }
}

// The tools of several commands get the turn's stop, so that a stopped turn ends them.
TEST_F(Dispatch, TheToolsOfSeveralCommandsHearTheTurnsStop) {
  std::stop_source source;
  source.request_stop();
  AgentToolContext stopped{rt, servers, source.get_token()};
  struct {
    const char* name;
    const char* args;
    const char* want;
  } cases[] = {
      {"upload_file", R"({"local_path": "/a", "remote_path": "/b", "server_id": "db2"})", "upload db2 /a /b stopped"},
      {"download_file", R"({"remote_path": "/a", "local_path": "/b", "server_id": "db2"})", "download db2 /a /b stopped"},
      {"deploy_plugin_source", R"({"server_id": "db2", "plugin_id": "p"})", "deploy db2 p 8090 stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_sync(rt, execute_agent_tool(stopped, c.name, c.args, {})), ToolOutcome::ok(c.want));
  }
}

TEST_F(Dispatch, EditWithoutNewStringDeletesAndFilesRunWhereResolved) {
  VANTREEL_POSIX_ONLY("the local commands run in /bin/sh");
  testing::write_all(work / "f.txt", "keep cut keep");
  std::string local = (work / "f.txt").string();
  EXPECT_TRUE(call("file_edit", R"({"path": ")" + local + R"(", "old_string": " cut"})").success);
  EXPECT_EQ(testing::read_all(work / "f.txt"), "keep keep");
  EXPECT_EQ(call("file_read", R"({"path": "f.txt"})", {"web1"}), ToolOutcome::ok("keep keep"));
  EXPECT_EQ(call("file_write", R"({"path": "g.txt"})", {"web1"}), ToolOutcome::ok("Written 0 bytes to g.txt"));
  EXPECT_TRUE(fs::exists(work / "g.txt"));
}

TEST_F(Dispatch, ExecOnTargetRoutesByServerId) {
  VANTREEL_POSIX_ONLY("the local commands run in /bin/sh");
  EXPECT_EQ(run_sync(rt, exec_on_target(ctx, "echo here", "")), ToolOutcome::ok("here\n"));
  EXPECT_TRUE(servers.sent().empty());
  EXPECT_EQ(run_sync(rt, exec_on_target(ctx, "echo there; exit 4", "web1")), ToolOutcome::fail("there\n"));
  EXPECT_EQ(run_sync(rt, exec_on_target(ctx, "ls", "gone")),
            ToolOutcome::fail("SSH auto-connect failed: SSH server 'gone' not found in saved servers"));
  // Unlike the local runner, the server runner refuses nothing.
  EXPECT_EQ(run_sync(rt, exec_on_target(ctx, "echo taskkill", "web1")), ToolOutcome::ok("taskkill\n"));
  ServerAccess none;
  AgentToolContext bare{rt, none};
  EXPECT_EQ(run_sync(rt, exec_on_target(bare, "ls", "web1")), ToolOutcome::fail("SSH is not available in this build"));
  EXPECT_EQ(run_sync(rt, execute_agent_tool(bare, "get_sudo_password", "{}", {"web1"})),
            ToolOutcome::fail("SSH is not available in this build"));
}

}  // namespace
}  // namespace vantreel::services::agent
