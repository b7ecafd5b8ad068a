#include "services/agent/search_tools.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "services/agent/tool_dispatch.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::agent {
namespace {

namespace fs = std::filesystem;
using test::run_sync;

// The local tools run with the home folder as the working folder, so a value read as an option
// would act on the home and its data folder.
class LocalSearch : public ::testing::Test {
 protected:
  testing::TempHome home;
  Runtime rt{2, 2};
  test::DashServers servers{rt, home.path(), home.path(), {}};
  AgentToolContext ctx{rt, servers};
  fs::path key = home.data_dir() / "config" / ".encryption_key";
  fs::path saved = home.data_dir() / "config" / "ssh_servers.json";
  fs::path notes = home.path() / "notes" / "todo.txt";

  void SetUp() override {
    testing::write_all(key, "the envelope key");
    testing::write_all(saved, "[]");
    testing::write_all(notes, "port = 1\n");
    fs::current_path(home.path());
  }
  void TearDown() override { fs::current_path(before); }
  fs::path before = fs::current_path();

  ToolOutcome call(const std::string& name, const nlohmann::json& args) {
    return run_sync(rt, execute_agent_tool(ctx, name, args.dump(), {}));
  }
  void expect_untouched() {
    EXPECT_EQ(testing::read_all(key), "the envelope key");
    EXPECT_EQ(testing::read_all(saved), "[]");
    EXPECT_EQ(testing::read_all(notes), "port = 1\n");
    for (const auto& entry : fs::recursive_directory_iterator(home.path()))
      EXPECT_EQ(entry.path().filename().string().find("pwned"), std::string::npos) << entry.path();
  }
};

const std::vector<std::string> kHostile = {
    "-delete", "-exec touch pwned ;", "-fprint pwned", "(", "!", "--", "-", ";touch pwned", "$(touch pwned)",
    "`touch pwned`", "a'b", "\"q\"", "line\ntouch pwned", "\xC3\xBCn\xC3\xAF", "-o -delete", "*",
};

TEST_F(LocalSearch, HostileFoldersAndPatternsRunNothingAndRemoveNothing) {
  for (const std::string& value : kHostile) {
    SCOPED_TRACE(::testing::PrintToString(value));
    for (const char* tool : {"glob", "grep"}) {
      SCOPED_TRACE(tool);
      call(tool, {{"pattern", value}});
      call(tool, {{"pattern", "*"}, {"path", value}});
      call(tool, {{"pattern", value}, {"path", value}});
      call("file_read", {{"path", value}});
      expect_untouched();
    }
  }
}

TEST_F(LocalSearch, AFolderCalledDeleteIsSearchedAsAFolder) {
  VANTREEL_POSIX_ONLY("the searches run find and grep");
  testing::write_all(home.path() / "-delete" / "a.txt", "port = 2\n");
  EXPECT_EQ(call("glob", {{"pattern", "*.txt"}, {"path", "-delete"}}), ToolOutcome::ok("./-delete/a.txt\n"));
  EXPECT_EQ(call("grep", {{"pattern", "port"}, {"path", "-delete"}}), ToolOutcome::ok("-delete/a.txt:1:port = 2\n"));
  expect_untouched();
}

TEST_F(LocalSearch, TheDataFolderIsNeitherAStartNorPartOfAWiderSearch) {
  VANTREEL_POSIX_ONLY("the searches run find and grep");
  const std::string denied = "is inside Vantreel's own data folder";
  for (const std::string& folder : {std::string("~/.vantreel"), std::string(".vantreel/config"),
                                    std::string("./notes/../.vantreel"), (home.data_dir() / "config").string()}) {
    SCOPED_TRACE(folder);
    for (const char* tool : {"glob", "grep"}) {
      ToolOutcome r = call(tool, {{"pattern", "*"}, {"path", folder}});
      EXPECT_FALSE(r.success);
      EXPECT_NE(r.output.find(denied), std::string::npos) << r.output;
    }
  }
  // Searches of the home list and read the user's files, never the data folder's.
  ToolOutcome names = call("glob", {{"pattern", "*"}, {"path", "~"}});
  EXPECT_NE(names.output.find("notes/todo.txt"), std::string::npos) << names.output;
  EXPECT_EQ(names.output.find(".encryption_key"), std::string::npos) << names.output;
  ToolOutcome lines = call("grep", {{"pattern", "key|port"}, {"path", "."}});
  EXPECT_NE(lines.output.find("port = 1"), std::string::npos) << lines.output;
  EXPECT_EQ(lines.output.find("envelope"), std::string::npos) << lines.output;
  expect_untouched();
}

TEST_F(LocalSearch, AFifoIsNeitherReadNorSearched) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only fixture: a FIFO";
#else
  fs::path fifo = home.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(call("file_read", {{"path", fifo.string()}}), ToolOutcome::fail("Failed to read file: Not a regular file"));
  EXPECT_EQ(call("grep", {{"pattern", "x"}, {"path", fifo.string()}}),
            ToolOutcome::fail("Not a folder or a regular file: " + fifo.string()));
  // Inside a searched folder it is skipped.
  EXPECT_TRUE(call("grep", {{"pattern", "port"}, {"path", "."}}).success);
#endif
}

}  // namespace
}  // namespace vantreel::services::agent
