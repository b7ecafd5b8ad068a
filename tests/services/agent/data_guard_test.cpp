#include "services/agent/data_guard.hpp"

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "services/agent/file_tools.hpp"
#include "services/agent/search_tools.hpp"
#include "services/ssh/remote_transfer.hpp"
#include "support/file_bytes.hpp"
#include "support/posix_only.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::agent {
namespace {

namespace fs = std::filesystem;
using test::run_sync;

class DataGuard : public ::testing::Test {
 protected:
  testing::TempHome home;
  Runtime rt{2, 2};
  fs::path work = home.path() / "work";
  fs::path remote = home.path() / "remote";
  test::DashServers servers{rt, remote, home.path(), {"box"}};
  AgentToolContext ctx{rt, servers};
  fs::path servers_file = home.data_dir() / "config" / "ssh_servers.json";
  fs::path key_file = home.data_dir() / "config" / ".encryption_key";

  void SetUp() override {
    fs::create_directories(work / "clean");
    fs::create_directories(remote);
    testing::write_all(servers_file, R"([{"id":"a","password":"enc:v1:secret-in-servers"}])");
    testing::write_all(key_file, "secret-in-key");
    testing::write_all(work / "clean" / "notes.txt", "no secret-in here\n");
  }
  std::string at(const std::string& name) const { return (work / name).string(); }
  ToolOutcome read(const std::string& path) { return run_sync(rt, read_file_on_target(ctx, path, "local")); }
  ToolOutcome grep(const std::string& folder) {
    return run_sync(rt, grep_on_target(ctx, "secret-in", folder, false, "local"));
  }
  ToolOutcome upload(const std::string& path) {
    return run_sync(rt, ssh::upload_file_over_ssh(servers, path, (remote / "up").string(), "box"));
  }
  static std::string refusal(const std::string& path) {
    return "Access denied: '" + path + "' is another name of a file in Vantreel's own data folder";
  }
};

// Another name of a data file, made in the working folder, is refused by every tool that reads it;
// a file of the user's own with two names is read as ever.
TEST_F(DataGuard, AHardLinkToADataFileIsRefusedByReadUploadAndGrep) {
  VANTREEL_POSIX_ONLY("hard links made with link(2) in the test");
  fs::create_hard_link(servers_file, work / "servers.json");
  fs::create_directories(work / "deep" / "er");
  fs::create_hard_link(key_file, work / "deep" / "er" / "k");
  testing::write_all(work / "mine.txt", "secret-in mine\n");
  fs::create_hard_link(work / "mine.txt", work / "mine-too.txt");

  for (const std::string& path : {at("servers.json"), at("deep/er/k"), at("deep/../servers.json")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(read(path), ToolOutcome::fail(refusal(path)));
    EXPECT_EQ(run_sync(rt, edit_file_on_target(ctx, path, "secret", "x", "local")),
              ToolOutcome::fail("Cannot read file '" + path + "': " + refusal(path)));
    EXPECT_EQ(run_sync(rt, write_file_over_ssh(ctx, path, "x", "local")), ToolOutcome::fail(refusal(path)));
    EXPECT_EQ(upload(path), ToolOutcome::fail(refusal(path)));
  }
  EXPECT_TRUE(servers.sent().empty());
  EXPECT_EQ(testing::read_all(servers_file), R"([{"id":"a","password":"enc:v1:secret-in-servers"}])");

  // A search that would read one of them is refused whole, from any folder above it.
  EXPECT_EQ(grep(at("deep")), ToolOutcome::fail(refusal(at("deep") + "/er/k")));
  auto from_home = grep(home.path().string());
  EXPECT_FALSE(from_home.success);
  EXPECT_EQ(from_home.output.rfind("Access denied: '" + home.path().string() + "/work/", 0), 0u) << from_home.output;
  EXPECT_EQ(grep(at("servers.json")), ToolOutcome::fail(refusal(at("servers.json"))));

  // Beside them everything works: a folder without such a name, and a file with two names of its own.
  EXPECT_EQ(grep(at("clean")), ToolOutcome::ok(at("clean") + "/notes.txt:1:no secret-in here\n"));
  EXPECT_EQ(read(at("mine-too.txt")), ToolOutcome::ok("secret-in mine\n"));
  auto up = upload(at("mine-too.txt"));
  EXPECT_TRUE(up.success) << up.output;
  EXPECT_EQ(testing::read_all(remote / "up"), "secret-in mine\n");

  // With the links gone the whole tree is searched again, the data folder passed over as before.
  fs::remove(work / "servers.json");
  fs::remove(work / "deep" / "er" / "k");
  auto again = grep(home.path().string());
  ASSERT_TRUE(again.success) << again.output;
  EXPECT_NE(again.output.find("/work/clean/notes.txt:1:no secret-in here\n"), std::string::npos) << again.output;
  EXPECT_EQ(again.output.find("secret-in-servers"), std::string::npos) << again.output;
  EXPECT_EQ(again.output.find("secret-in-key"), std::string::npos) << again.output;
}

TEST_F(DataGuard, WhatWasOpenedIsJudgedByItsIdentity) {
  VANTREEL_POSIX_ONLY("hard links made with link(2) in the test");
  fs::create_hard_link(key_file, work / "k");
  testing::write_all(work / "other", "x");
  fs::create_hard_link(work / "other", work / "other2");
  auto key = platform::file_identity(key_file);
  auto other = platform::file_identity(work / "other");
  ASSERT_TRUE(key && other);
  EXPECT_EQ(key->links, 2u);
  // The name the tool was given does not matter, only the file that was opened.
  EXPECT_EQ(refuse_program_data_file("harmless.txt", *key), refusal("harmless.txt"));
  EXPECT_EQ(refuse_program_data_file("harmless.txt", *other), std::nullopt);
  EXPECT_EQ(refuse_program_data_path(at("other2")), std::nullopt);
  EXPECT_EQ(refuse_program_data_path(at("missing/new.txt")), std::nullopt);
}

}  // namespace
}  // namespace vantreel::services::agent
