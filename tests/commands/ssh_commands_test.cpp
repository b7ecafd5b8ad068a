// The saved-server commands and the connection test, end to end through the dispatcher.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <nlohmann/json.hpp>

#include "commands/groups.hpp"
#include "ipc/dispatcher.hpp"
#include "services/secret_envelope.hpp"
#include "services/ssh/known_hosts.hpp"
#include "services/ssh/saved_servers.hpp"
#include "services/ssh/ssh_pool.hpp"
#include "support/closed_port.hpp"
#include "support/fake_app.hpp"
#include "support/file_bytes.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using vantreel::testing::read_all;
using vantreel::testing::write_all;
namespace ssh = vantreel::services::ssh;

namespace {

class SshCommandsTest : public ::testing::Test {
 protected:
  vantreel::testing::TempHome home;
  vantreel::testing::FakeApp app;
  vantreel::ipc::Dispatcher dispatcher{app, app.runtime(), vantreel::commands::register_all_groups};

  vantreel::testing::CommandReply call(const std::string& name, json args = json::object()) {
    return vantreel::testing::invoke_and_wait(dispatcher, name, std::move(args));
  }

  static json server(std::string id, std::string password = "", std::optional<std::string> alias = std::nullopt) {
    json j = {{"id", id}, {"host", "10.0.0.1"}, {"port", 22}, {"username", "root"}, {"password", password}};
    if (alias) j["alias"] = *alias;
    return j;
  }

  fs::path file() const { return home.data_dir() / "config" / "ssh_servers.json"; }
};

TEST_F(SshCommandsTest, SavesAreWrittenByteForByteWithAliasesKept) {
  vantreel::testing::LogCapture logs;
  EXPECT_EQ(call("load_ssh_servers").text, "[]");
  EXPECT_TRUE(logs.contains("[SSH] Loaded 0 saved servers"));

  const std::string sealed = "enc:v1:00112233445566778899aabb00";
  ASSERT_TRUE(call("save_ssh_server", server("a", sealed, "Web")).resolved);
  ASSERT_TRUE(call("save_ssh_server", server("b")).resolved);
  // Saved again with no alias, a null one or an empty one: the old alias stays; a new one replaces it.
  EXPECT_EQ(call("save_ssh_server", server("a", sealed)).text,
            R"({"id":"a","host":"10.0.0.1","port":22,"username":"root","password":")" + sealed + R"(","alias":"Web"})");
  auto with_null = server("a", sealed);
  with_null["alias"] = nullptr;
  ASSERT_TRUE(call("save_ssh_server", with_null).resolved);
  ASSERT_TRUE(call("save_ssh_server", server("a", sealed, "")).resolved);
  EXPECT_EQ(read_all(file()), "[\n"
                              "  {\n"
                              "    \"id\": \"a\",\n"
                              "    \"host\": \"10.0.0.1\",\n"
                              "    \"port\": 22,\n"
                              "    \"username\": \"root\",\n"
                              "    \"password\": \"" + sealed + "\",\n"
                              "    \"alias\": \"Web\"\n"
                              "  },\n"
                              "  {\n"
                              "    \"id\": \"b\",\n"
                              "    \"host\": \"10.0.0.1\",\n"
                              "    \"port\": 22,\n"
                              "    \"username\": \"root\",\n"
                              "    \"password\": \"\"\n"
                              "  }\n"
                              "]");
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(call("save_ssh_server", server("a", sealed, "Db")).resolved);
  EXPECT_EQ(call("load_ssh_servers").value()[0]["alias"], "Db");
  EXPECT_TRUE(logs.contains("[SSH] Saved server: a"));
}

TEST_F(SshCommandsTest, APlainPasswordIsStoredEnciphered) {
  auto saved = call("save_ssh_server", server("p", "hunter2"));
  ASSERT_TRUE(saved.resolved) << saved.text;
  std::string stored = saved.value()["password"];
  EXPECT_EQ(stored.rfind("enc:v1:", 0), 0u);
  EXPECT_EQ(vantreel::services::decrypt_api_key(stored), "hunter2");
  EXPECT_EQ(read_all(file()).find("hunter2"), std::string::npos);
  EXPECT_EQ(call("load_ssh_servers").value()[0]["password"], stored);

  // The caller sends the password it wants stored (the editor fills in the saved one), so saving
  // the same id with an empty password clears it rather than keeping the old one.
  EXPECT_EQ(call("save_ssh_server", server("p")).value()["password"], "");
  EXPECT_EQ(call("load_ssh_servers").value()[0]["password"], "");
}

TEST_F(SshCommandsTest, AUserNameRefusesControlCharactersWhileAPasswordIsStoredAsTyped) {
  // A line feed in a user name would write a log line of its own ("[SSH] Auto-connecting to ...").
  auto invalid = [](std::string_view command, std::string_view reason) {
    return "invalid args `username` for command `" + std::string(command) + "`: " + std::string(reason);
  };
  struct {
    std::string username;
    std::string reason;
  } rows[] = {
      {"root\n[SSH] Saved server: forged", "contains the control character U+000A"},
      {"root\r", "contains the control character U+000D"},
      {"ro\x1b[2Jot", "contains the control character U+001B"},
      {std::string("root\0x", 6), "contains a NUL character"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.username);
    auto args = server("u");
    args["username"] = row.username;
    auto saved = call("save_ssh_server", args);
    EXPECT_FALSE(saved.resolved);
    EXPECT_EQ(saved.value(), invalid("save_ssh_server", row.reason));
    args.erase("id");
    auto tested = call("ssh_test_connection", args);
    EXPECT_FALSE(tested.resolved);
    EXPECT_EQ(tested.value(), invalid("ssh_test_connection", row.reason));
  }
  EXPECT_FALSE(fs::exists(file()));

  // An ordinary name (a tab is no line break) is saved; the password keeps every byte it was given.
  const std::string password = std::string("p\nw\t\x1b\0!", 8);
  auto args = server("ok", password);
  args["username"] = "deploy\tuser";
  auto saved = call("save_ssh_server", args);
  ASSERT_TRUE(saved.resolved) << saved.text;
  EXPECT_EQ(saved.value()["username"], "deploy\tuser");
  EXPECT_EQ(vantreel::services::decrypt_api_key(call("load_ssh_servers").value()[0]["password"].get<std::string>()),
            password);
}

TEST_F(SshCommandsTest, RemovalTakesEveryRecordOfTheIdAndLeavesAnUnknownIdAlone) {
  write_all(file(), R"([{"id":"d","host":"h1","port":22,"username":"u"},{"id":"k","host":"h","port":2,"username":"u","alias":null},
{"id":"d","host":"h2","port":22,"username":"u","password":"x","extra":1}])");
  auto listed = call("load_ssh_servers");
  EXPECT_EQ(listed.text, R"([{"id":"d","host":"h1","port":22,"username":"u","password":""},)"
                         R"({"id":"k","host":"h","port":2,"username":"u","password":""},)"
                         R"({"id":"d","host":"h2","port":22,"username":"u","password":"x"}])");
  // Only the first of two records with one id is replaced, and its alias is the fallback.
  ASSERT_TRUE(call("save_ssh_server", server("d")).resolved);
  EXPECT_EQ(call("load_ssh_servers").value()[2]["host"], "h2");

  auto before = fs::last_write_time(file());
  EXPECT_EQ(call("remove_ssh_server", {{"id", "nobody"}}).text, "false");
  EXPECT_EQ(fs::last_write_time(file()), before);
  EXPECT_EQ(call("remove_ssh_server", {{"id", "d"}}).text, "true");
  EXPECT_EQ(call("load_ssh_servers").text, R"([{"id":"k","host":"h","port":2,"username":"u","password":""}])");
}

TEST_F(SshCommandsTest, AnUnusableFileIsKeptAsideBeforeTheFirstSave) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"port out of range", R"([{"id":"a","host":"h","port":70000,"username":"u"}])"},
      {"missing host", R"([{"id":"a","port":22,"username":"u"}])"},
      {"repeated key", R"([{"id":"a","id":"b","host":"h","port":22,"username":"u"}])"},
      {"truncated", R"([{"id":"a","host":"h","port":22,"userna)"},
      {"not json", "password: hunter2\n"},
      {"empty", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(file(), c.content);
    EXPECT_EQ(call("load_ssh_servers").text, "[]");
    EXPECT_EQ(call("remove_ssh_server", {{"id", "a"}}).text, "false");
    EXPECT_EQ(read_all(file()), c.content) << "a removal that finds nothing touches nothing";

    vantreel::testing::LogCapture logs;
    auto saved = call("save_ssh_server", server("n"));
    ASSERT_TRUE(saved.resolved) << saved.text;
    fs::path aside = file();
    aside += ++n == 1 ? std::string(".corrupt") : ".corrupt." + std::to_string(n);
    ASSERT_TRUE(fs::exists(aside)) << "an earlier copy was replaced, or this one was lost";
    EXPECT_EQ(read_all(aside), c.content);
    EXPECT_TRUE(logs.contains("[SSH] " + file().string() + " could not be read; kept as " + aside.string()));
    for (const auto& line : logs.messages()) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    auto listed = call("load_ssh_servers").value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], "n");
  }
  // A list that reads is edited in place: nothing more is kept aside.
  ASSERT_TRUE(call("save_ssh_server", server("m")).resolved);
  fs::path next = file();
  next += ".corrupt." + std::to_string(n + 1);
  EXPECT_FALSE(fs::exists(next));
  EXPECT_EQ(call("load_ssh_servers").value().size(), 2u);
}

TEST_F(SshCommandsTest, WhatIsNoRegularFileIsNeverReplacedAndAFailedWriteFails) {
  fs::create_directories(file() / "x");  // a folder where the file should be
  auto failed = call("save_ssh_server", server("n"));
  EXPECT_FALSE(failed.resolved);
  EXPECT_NE(failed.text.find("left unchanged"), std::string::npos) << failed.text;
  EXPECT_TRUE(fs::is_directory(file() / "x"));
  fs::path aside = file();
  aside += ".corrupt";
  EXPECT_FALSE(fs::exists(aside));
}

TEST_F(SshCommandsTest, MembersThisBuildDoesNotKnowStayInTheirRecordThroughEveryEdit) {
  // Unknown members at the front, in the middle and at the end of a record, a second record with
  // its own, and a record without any.
  write_all(file(), R"([
  {"tag": "prod", "id": "a", "host": "h1", "port": 22, "jump": {"via": ["b"]}, "username": "u", "password": "", "note": "mine"},
  {"id": "b", "host": "h2", "port": 2222, "username": "v", "future": [1, 2.5, null]},
  {"id": "c", "host": "h3", "port": 22, "username": "w"}
])");
  struct Case {
    const char* name;
    json call_args;
    const char* command;
  };
  const Case cases[] = {
      {"the record itself saved", server("a", "", "Web"), "save_ssh_server"},
      {"another record saved", server("c"), "save_ssh_server"},
      {"a record added", server("d"), "save_ssh_server"},
      {"another record removed", {{"id", "c"}}, "remove_ssh_server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(call(c.command, c.call_args).resolved);
    auto stored = nlohmann::ordered_json::parse(read_all(file()));
    ASSERT_TRUE(stored.is_array());
    const auto& a = stored[0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : a.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"tag", "id", "host", "port", "jump", "username", "password", "note", "alias"}))
        << "the members were not kept in their places";
    EXPECT_EQ(a["tag"], "prod");
    EXPECT_EQ(a["jump"], nlohmann::ordered_json::parse(R"({"via":["b"]})"));
    EXPECT_EQ(a["note"], "mine");
    EXPECT_EQ(a["host"], "10.0.0.1") << "the edit itself was lost";
    EXPECT_EQ(a["alias"], "Web");
    EXPECT_EQ(stored[1]["id"], "b");
    EXPECT_EQ(stored[1]["future"], nlohmann::ordered_json::parse("[1, 2.5, null]"));
    EXPECT_EQ(stored[1]["port"], 2222);
  }
  auto listed = call("load_ssh_servers").value();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2]["id"], "d");
  EXPECT_FALSE(listed[0].contains("tag")) << "the reply carries only what this build knows";
}

TEST_F(SshCommandsTest, ArgumentsAreCheckedByTheDispatcher) {
  auto bad_port = server("x");
  bad_port["port"] = 70000;
  EXPECT_FALSE(call("save_ssh_server", bad_port).resolved);
  EXPECT_FALSE(call("remove_ssh_server").resolved);
  EXPECT_FALSE(call("ssh_test_connection", {{"host", "h"}, {"port", "22"}, {"username", "u"}, {"password", ""}}).resolved);
}

TEST_F(SshCommandsTest, AHostKeyStaysTrustedUntilItsAddressIsLeftOrTheServerRemoved) {
  vantreel::testing::LoopbackSshd sshd;
  auto pool = std::make_shared<ssh::SshClientPool>();
  app.states().manage(pool);
  auto box = [&](std::string id, std::uint16_t port) {
    return json{{"id", id}, {"host", "127.0.0.1"}, {"port", port}, {"username", vantreel::testing::LoopbackSshd::kUser},
                {"password", vantreel::testing::LoopbackSshd::kPassword}};
  };
  auto run = [&](const std::string& id = "box") {
    auto op = vantreel::services::agent::exec_over_ssh(*pool, "echo ok", id, {});
    return boost::asio::co_spawn(app.runtime().io(), std::move(op), boost::asio::use_future).get();
  };
  auto trusted = [&](std::uint16_t port) {
    return read_all(ssh::ssh_known_hosts_path()).find(ssh::known_host_name("127.0.0.1", port)) != std::string::npos;
  };
  const std::uint16_t elsewhere = vantreel::testing::closed_loopback_port();
  ASSERT_TRUE(call("save_ssh_server", box("box", sshd.port())).resolved);
  EXPECT_TRUE(run().success);
  EXPECT_TRUE(run().success);
  EXPECT_EQ(sshd.logins(), 1);
  const std::string known = read_all(ssh::ssh_known_hosts_path());
  EXPECT_TRUE(trusted(sshd.port()));

  // The server now shows another key: saving any server for that address changes nothing.
  sshd.restart(1);
  auto changed = run();
  EXPECT_FALSE(changed.success);
  EXPECT_NE(changed.output.find("has changed"), std::string::npos) << changed.output;
  auto renamed = box("box", sshd.port());
  renamed["alias"] = "renamed";
  ASSERT_TRUE(call("save_ssh_server", renamed).resolved);
  ASSERT_TRUE(call("save_ssh_server", box("twin", sshd.port())).resolved);
  EXPECT_FALSE(run().success);
  EXPECT_FALSE(run("twin").success);
  EXPECT_EQ(read_all(ssh::ssh_known_hosts_path()), known);

  // Moving one server away keeps the key the other still uses; moving both forgets it.
  ASSERT_TRUE(call("save_ssh_server", box("box", elsewhere)).resolved);
  EXPECT_TRUE(trusted(sshd.port()));
  ASSERT_TRUE(call("save_ssh_server", box("twin", elsewhere)).resolved);
  EXPECT_FALSE(trusted(sshd.port()));
  ASSERT_TRUE(call("save_ssh_server", box("box", sshd.port())).resolved);
  EXPECT_TRUE(run().success);  // the key it meets now is trusted
  EXPECT_EQ(sshd.logins(), 2);

  // Removing the server forgets its key, so adding it again trusts the key it then meets.
  sshd.restart(0);
  EXPECT_FALSE(run().success);
  EXPECT_EQ(call("remove_ssh_server", {{"id", "box"}}).text, "true");
  EXPECT_FALSE(trusted(sshd.port()));
  EXPECT_FALSE(run().success);  // evicted, and no saved server to reconnect to
  ASSERT_TRUE(call("save_ssh_server", box("box", sshd.port())).resolved);
  EXPECT_TRUE(run().success);

  auto tested = call("ssh_test_connection", {{"host", "127.0.0.1"}, {"port", sshd.port()},
                                             {"username", vantreel::testing::LoopbackSshd::kUser},
                                             {"password", "wrong"}});
  ASSERT_TRUE(tested.resolved);
  EXPECT_EQ(tested.text, R"({"success":false,"message":"Connection failed: Password authentication failed"})");
}

}  // namespace
