// Every server arm of the agent's tools against a real sshd: the files land on this machine, in the
// test user's home, so each result is checked on disk.
#include "services/ssh/remote_transfer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include "services/agent/tool_dispatch.hpp"
#include "ssh_fixture.hpp"

namespace vantreel::services::ssh::test {
namespace {

namespace fs = std::filesystem;

std::string sha256_of(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

std::string file_or_mark(const fs::path& p) {
  auto r = read_file(p);
  return r ? *r : "(unreadable)";
}

std::string random_bytes(std::size_t n) {
  std::mt19937 rng(static_cast<unsigned>(n));
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

class RemoteTools : public SshTest {
 protected:
  agent::ToolOutcome tool(const std::string& name, const nlohmann::json& args) {
    agent::AgentToolContext ctx{rt, pool};
    return run_sync(rt, agent::execute_agent_tool(ctx, name, args.dump(), {"box"}));
  }
  SshClientPool pool;
};

TEST_F(RemoteTools, WriteReadAndEditKeepAwkwardContentByteForByte) {
  fs::path folder = sshd_->user_folder("files");
  const std::string path = (folder / "new dir" / "it's $(here).txt").string();
  const std::string content = "line 'one' \"two\" $(rm -rf ~) `id`\n\\n EOF\n\xc3\xa9t\xc3\xa9\n\tno newline at end";

  agent::ToolOutcome wrote = tool("file_write", {{"path", path}, {"content", content}});
  ASSERT_TRUE(wrote.success) << wrote.output;
  EXPECT_EQ(file_or_mark(path), content);
  EXPECT_EQ(tool("file_read", {{"path", path}}), agent::ToolOutcome::ok(content));

  agent::ToolOutcome edited = tool("file_edit", {{"path", path}, {"old_string", "`id`"}, {"new_string", "'x'\n"}});
  ASSERT_TRUE(edited.success) << edited.output;
  std::string want = content;
  want.replace(want.find("`id`"), 4, "'x'\n");
  EXPECT_EQ(file_or_mark(path), want);
}

TEST_F(RemoteTools, GrepAndGlobFindWhatTheyShould) {
  fs::path folder = sshd_->user_folder("search");
  std::ofstream(folder / "a.txt") << "alpha\nBeta line\n";
  std::ofstream(folder / "b it's.log") << "beta\n";
  fs::permissions(folder, fs::perms::all);

  agent::ToolOutcome grep = tool("grep", {{"pattern", "beta"}, {"path", folder.string()}, {"case_insensitive", true}});
  EXPECT_TRUE(grep.success) << grep.output;
  EXPECT_NE(grep.output.find((folder / "a.txt").string() + ":2:Beta line"), std::string::npos) << grep.output;
  EXPECT_NE(grep.output.find((folder / "b it's.log").string() + ":1:beta"), std::string::npos) << grep.output;

  agent::ToolOutcome glob = tool("glob", {{"pattern", "*.log"}, {"path", folder.string()}});
  EXPECT_EQ(glob, agent::ToolOutcome::ok((folder / "b it's.log").string() + "\n"));
}

TEST_F(RemoteTools, UploadAndDownloadKeepEverySizeWhole) {
  fs::path remote = sshd_->user_folder("transfer");
  fs::path local = home.path() / "local";
  fs::create_directories(local);
  struct Case {
    std::size_t bytes;
    std::size_t chunks;
  } cases[] = {{0, 0}, {49152, 1}, {49153, 2}, {200000, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string data = random_bytes(c.bytes);
    const fs::path source = local / fmt::format("src-{}", c.bytes);
    ASSERT_TRUE(write_file_atomic(source, data));
    const std::string target = (remote / "deep er" / fmt::format("f {}.bin", c.bytes)).string();

    agent::ToolOutcome up = tool("upload_file", {{"local_path", source.string()}, {"remote_path", target}, {"server_id", "box"}});
    ASSERT_TRUE(up.success) << up.output;
    const std::string head = fmt::format("Uploaded {} bytes ({} chunks) to box:{}\n", c.bytes, c.chunks, target);
    EXPECT_EQ(up.output.substr(0, head.size()), head);
    EXPECT_EQ(sha256_of(file_or_mark(target)), sha256_of(data));
    EXPECT_FALSE(fs::exists(target + ".b64"));

    const fs::path back = local / "new" / "folder" / fmt::format("back-{}", c.bytes);
    agent::ToolOutcome down =
        tool("download_file", {{"remote_path", target}, {"local_path", back.string()}, {"server_id", "box"}});
    ASSERT_TRUE(down.success) << down.output;
    EXPECT_EQ(down.output, fmt::format("Downloaded {} bytes from box:{} \u2192 {}", c.bytes, target, back.string()));
    EXPECT_EQ(sha256_of(file_or_mark(back)), sha256_of(data));
  }

  EXPECT_EQ(tool("download_file", {{"remote_path", (remote / "missing").string()}, {"local_path", (local / "m").string()},
                                   {"server_id", "box"}}),
            agent::ToolOutcome::fail(fmt::format("Remote file '{}' not found or not accessible", (remote / "missing").string())));
  EXPECT_FALSE(fs::exists(local / "m"));
  agent::ToolOutcome unknown =
      tool("upload_file", {{"local_path", (local / "src-0").string()}, {"remote_path", "x/y"}, {"server_id", "local"}});
  EXPECT_EQ(unknown, agent::ToolOutcome::fail("Failed to create remote directory 'x': SSH auto-connect failed: SSH "
                                              "server 'local' not found in saved servers"));
}

// Names that a shell or a program's option parser would read as something else. Each becomes a
// file in the test user's home (the commands' working folder), so a leading "-" stays leading.
const std::vector<std::string>& hostile_names() {
  static const std::vector<std::string> names = {
      "-rf",      "--",           "-n x",          "a;touch PWNED", "$(touch PWNED)", "`touch PWNED`",
      "it's \"q\"", "line\nbreak", "\xc3\xbcn\xc3\xaf \xf0\x9f\x98\x80", "*",       "-",
  };
  return names;
}

// Everything in `folder` (names only), to compare before and after.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

TEST_F(RemoteTools, HostileNamesStayNamesInEveryTransferAndFileTool) {
  fs::path local = home.path() / "local";
  fs::create_directories(local);
  const fs::path server_home = LoopbackSshd::user_home();
  const std::string tag = fmt::format("vt{}", ::getpid());
  int n = 0;
  for (const std::string& name : hostile_names()) {
    SCOPED_TRACE(name);
    // A leading "-" must reach the server as typed: the name is relative to the home folder.
    const std::string remote = name.front() == '-' ? fmt::format("-{}{}", tag, name) : fmt::format("{}-{}", tag, name);
    const fs::path on_server = server_home / remote;
    const fs::path source = local / fmt::format("src {}", name == "-" || name == "--" || name == "*" ? "x" : name);
    for (std::size_t size : {std::size_t{300}, std::size_t{120000}}) {  // one piece, three pieces
      SCOPED_TRACE(size);
      const std::string data = random_bytes(size + static_cast<std::size_t>(++n));
      ASSERT_TRUE(write_file_atomic(source, data));
      agent::ToolOutcome up =
          tool("upload_file", {{"local_path", source.string()}, {"remote_path", remote}, {"server_id", "box"}});
      ASSERT_TRUE(up.success) << up.output;
      EXPECT_EQ(sha256_of(file_or_mark(on_server)), sha256_of(data));

      const fs::path back = local / "back" / fmt::format("{}-{}", n, name == "-" ? "dash" : name);
      agent::ToolOutcome down =
          tool("download_file", {{"remote_path", remote}, {"local_path", back.string()}, {"server_id", "box"}});
      ASSERT_TRUE(down.success) << down.output;
      EXPECT_EQ(sha256_of(file_or_mark(back)), sha256_of(data));
    }
    const std::string text = "text of " + name + "\n";
    ASSERT_TRUE(tool("file_write", {{"path", remote}, {"content", text}, {"server_id", "box"}}).success);
    EXPECT_EQ(tool("file_read", {{"path", remote}, {"server_id", "box"}}), agent::ToolOutcome::ok(text));
    ASSERT_TRUE(
        tool("file_edit", {{"path", remote}, {"old_string", "text"}, {"new_string", "words"}, {"server_id", "box"}})
            .success);
    EXPECT_EQ(file_or_mark(on_server), "words of " + name + "\n");
  }
  // Nothing ran, nothing else was made or left behind, and every name is a file of its own (other
  // runs share the test user's home: only this run's names are looked at).
  std::set<std::string> made;
  for (const std::string& name : listing(server_home))
    if (name.find(tag) != std::string::npos) made.insert(name);
  EXPECT_EQ(made.size(), hostile_names().size());
  for (const std::string& name : made) {
    EXPECT_EQ(name.find(".vantreel-"), std::string::npos) << name;
    EXPECT_TRUE(fs::is_regular_file(server_home / name)) << name;
  }
  for (const std::string& name : made) fs::remove(server_home / name);
  EXPECT_FALSE(fs::exists(server_home / "PWNED"));
}

// Forwards every command to the real pool except the one the test picks, which it spoils the way
// a transfer can go wrong.
enum class Fault { Drop, Skip, Garble, Flip };
class FaultyServer : public agent::ServerAccess {
 public:
  FaultyServer(agent::ServerAccess& real, std::string marker, int nth, Fault fault)
      : real_(real), marker_(std::move(marker)), nth_(nth), fault_(fault) {}

  Awaitable<Result<agent::ServerCommandOutput>> run(std::string id, std::string command, std::stop_token stop,
                                                    std::optional<std::size_t> keep_last,
                                                    agent::CommandUse use) override {
    if (command.find(marker_) != std::string::npos && ++seen_ == nth_) {
      if (fault_ == Fault::Drop) co_return make_error("SSH command failed: Ssh error occured: the connection was closed");
      if (fault_ == Fault::Skip) co_return agent::ServerCommandOutput{"", "", 0};
      // The piece text starts after the first "printf '%s' '".
      std::size_t at = command.find("printf '%s' '") + 13;
      command[at] = fault_ == Fault::Garble ? '!' : (command[at] == 'A' ? 'B' : 'A');
    }
    auto op = real_.run(std::move(id), std::move(command), std::move(stop), keep_last, use);
    co_return co_await std::move(op);
  }

 private:
  agent::ServerAccess& real_;
  std::string marker_;
  int nth_;
  Fault fault_;
  int seen_ = 0;
};

// The test writes as root; the server's user must be able to read its own file's mode.
void give_to_test_user(const fs::path& p) {
  const passwd* user = ::getpwnam(LoopbackSshd::kUser);
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(::chown(p.c_str(), user->pw_uid, user->pw_gid), 0);
}

TEST_F(RemoteTools, AFailedUploadKeepsTheTargetAndLeavesNoTemporaryFiles) {
  fs::path remote = sshd_->user_folder("keep");
  const fs::path target = remote / "precious.conf";
  const std::string precious = "the bytes that must survive\n";
  fs::path local = home.path() / "up";
  fs::create_directories(local);
  const std::string big = random_bytes(150000), small = random_bytes(1000);
  ASSERT_TRUE(write_file_atomic(local / "big", big));
  ASSERT_TRUE(write_file_atomic(local / "small", small));

  struct Case {
    const char* name;
    const char* source;
    const char* marker;  // the command to spoil: its n-th one holding this text
    int nth;
    Fault fault;
    const char* want;    // the outcome's beginning
  } cases[] = {
      {"second piece lost with the connection", "big", ">>", 1, Fault::Drop, "Upload chunk 1 failed: SSH command failed"},
      {"the server cannot decode the pieces", "big", "printf '%s' '", 1, Fault::Garble, "Upload decode failed: "},
      {"the server cannot decode the one piece", "small", "printf '%s' '", 1, Fault::Garble, "Upload failed: "},
      {"a piece never arrived", "big", ">>", 2, Fault::Skip, "Upload check failed: the server holds "},
      {"a byte changed on the way", "small", "printf '%s' '", 1, Fault::Flip,
       "Upload check failed: the SHA-256 of the server's copy differs from the local file's"},
      {"connection lost at the size check", "small", "wc -c", 1, Fault::Drop, "Upload check failed: SSH command failed"},
      {"connection lost before the rename", "big", "mv -f", 1, Fault::Drop, "Upload failed: SSH command failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_file_atomic(target, precious));
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    give_to_test_user(target);
    FaultyServer faulty(pool, c.marker, c.nth, c.fault);
    agent::ToolOutcome up = run_sync(rt, upload_file_over_ssh(faulty, (local / c.source).string(), target.string(), "box"));
    EXPECT_FALSE(up.success);
    EXPECT_EQ(up.output.rfind(c.want, 0), 0u) << up.output;
    EXPECT_EQ(file_or_mark(target), precious);
    EXPECT_EQ(listing(remote), std::set<std::string>{"precious.conf"});
  }

  // A folder as the target is refused and stays as it was.
  fs::create_directories(remote / "a folder" / "inside");
  agent::ToolOutcome onto_folder =
      run_sync(rt, upload_file_over_ssh(pool, (local / "small").string(), (remote / "a folder").string(), "box"));
  EXPECT_EQ(onto_folder.output.rfind("Upload failed: ", 0), 0u) << onto_folder.output;
  EXPECT_NE(onto_folder.output.find("Is a directory"), std::string::npos) << onto_folder.output;
  EXPECT_TRUE(fs::is_directory(remote / "a folder" / "inside"));
  EXPECT_EQ(listing(remote), (std::set<std::string>{"a folder", "precious.conf"}));

  // The upload that works replaces the bytes and keeps the file's narrow read and write bits.
  agent::ToolOutcome up = run_sync(rt, upload_file_over_ssh(pool, (local / "big").string(), target.string(), "box"));
  ASSERT_TRUE(up.success) << up.output;
  EXPECT_EQ(sha256_of(file_or_mark(target)), sha256_of(big));
  EXPECT_EQ(fs::status(target).permissions() & (fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                                    fs::perms::others_exec)),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(listing(remote), (std::set<std::string>{"a folder", "precious.conf"}));
}

// Forwards every command to the real pool and records it; the user stops the tool just as the
// n-th command holding `marker` is handed over.
class StopAt : public agent::ServerAccess {
 public:
  StopAt(agent::ServerAccess& real, std::string marker, int nth) : real_(real), marker_(std::move(marker)), nth_(nth) {}

  Awaitable<Result<agent::ServerCommandOutput>> run(std::string id, std::string command, std::stop_token stop,
                                                    std::optional<std::size_t> keep_last,
                                                    agent::CommandUse use) override {
    sent.push_back(command);
    if (command.find(marker_) != std::string::npos && ++seen_ == nth_) {
      source.request_stop();
      stopped_at = sent.size();
    }
    auto op = real_.run(std::move(id), std::move(command), std::move(stop), keep_last, use);
    co_return co_await std::move(op);
  }

  std::stop_source source;
  std::vector<std::string> sent;
  std::size_t stopped_at = 0;  // the command during which the stop came, counted from 1

 private:
  agent::ServerAccess& real_;
  std::string marker_;
  int nth_;
  int seen_ = 0;
};

// A stop ends a transfer at once: an upload's target keeps its bytes and its temporary files go,
// a download writes nothing.
TEST_F(RemoteTools, AStopEndsATransferAndLeavesTheFilesAsTheyWere) {
  fs::path remote = sshd_->user_folder("stopped");
  const fs::path target = remote / "precious.conf";
  ASSERT_TRUE(write_file_atomic(target, "keep me\n"));
  give_to_test_user(target);
  const fs::path local = home.path() / "stopped";
  fs::create_directories(local);
  ASSERT_TRUE(write_file_atomic(local / "big", random_bytes(400000)));  // nine pieces

  StopAt up_stop(pool, ">>", 2);
  agent::ToolOutcome up = run_sync(
      rt, upload_file_over_ssh(up_stop, (local / "big").string(), target.string(), "box", up_stop.source.get_token()));
  EXPECT_FALSE(up.success);
  EXPECT_NE(up.output.find("cancelled"), std::string::npos) << up.output;
  EXPECT_EQ(file_or_mark(target), "keep me\n");
  EXPECT_EQ(listing(remote), std::set<std::string>{"precious.conf"});
  // Only the clean-up went out after the stop.
  ASSERT_EQ(up_stop.sent.size(), up_stop.stopped_at + 1);
  EXPECT_EQ(up_stop.sent.back().rfind("rm -f -- ", 0), 0u) << up_stop.sent.back();

  StopAt down_stop(pool, "base64", 1);
  agent::ToolOutcome down = run_sync(rt, download_file_over_ssh(down_stop, target.string(), (local / "got").string(),
                                                                "box", down_stop.source.get_token()));
  EXPECT_FALSE(down.success);
  EXPECT_NE(down.output.find("cancelled"), std::string::npos) << down.output;
  EXPECT_FALSE(fs::exists(local / "got"));
  EXPECT_EQ(down_stop.sent.size(), down_stop.stopped_at);
}

TEST_F(RemoteTools, ALostConnectionAtTheSizeCheckIsNotAMissingFile) {
  fs::path remote = sshd_->user_folder("lost");
  ASSERT_TRUE(write_file_atomic(remote / "there", "present\n"));
  const fs::path local = home.path() / "got";
  FaultyServer faulty(pool, "test -f", 1, Fault::Drop);
  agent::ToolOutcome down =
      run_sync(rt, download_file_over_ssh(faulty, (remote / "there").string(), local.string(), "box"));
  EXPECT_EQ(down, agent::ToolOutcome::fail(fmt::format(
                      "Could not check remote file '{}': SSH command failed: Ssh error occured: the connection was closed",
                      (remote / "there").string())));
  EXPECT_FALSE(fs::exists(local));
}

TEST_F(RemoteTools, TransfersRefuseLocalPathsInTheProgramsDataFolder) {
  fs::path remote = sshd_->user_folder("guard");
  const fs::path data = home.data_dir() / "config";
  fs::create_directories(data);
  const fs::path key = data / ".encryption_key";
  const fs::path known = data / "ssh_known_hosts";
  ASSERT_TRUE(write_file_atomic(key, "secret key bytes"));
  const std::string known_before = file_or_mark(known);  // the pool's first login wrote it
  ASSERT_TRUE(write_file_atomic(remote / "evil", "127.0.0.1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEvil\n"));
  const fs::path link = home.path() / "innocent";
  fs::create_directory_symlink(data, link);

  struct Case {
    const char* name;
    std::string tool;
    std::string local;
  } cases[] = {
      {"upload of the key", "upload_file", key.string()},
      {"upload through a link", "upload_file", (link / ".encryption_key").string()},
      {"upload with dots", "upload_file", (home.path() / "x" / ".." / ".vantreel" / "config" / ".encryption_key").string()},
      {"download over known hosts", "download_file", known.string()},
      {"download through a link", "download_file", (link / "ssh_known_hosts").string()},
      {"download of a new file there", "download_file", (data / "new").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool up = c.tool == "upload_file";
    const std::string remote_path = (remote / (up ? "copy" : "evil")).string();
    agent::ToolOutcome refused =
        up ? tool(c.tool, {{"local_path", c.local}, {"remote_path", remote_path}, {"server_id", "box"}})
           : tool(c.tool, {{"remote_path", remote_path}, {"local_path", c.local}, {"server_id", "box"}});
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.output.rfind("Access denied: ", 0), 0u) << refused.output;
  }
  EXPECT_FALSE(fs::exists(remote / "copy"));
  EXPECT_EQ(file_or_mark(known), known_before);
  EXPECT_FALSE(fs::exists(data / "new"));
}

// The saved password is a common word: the model's view of a file is masked, but every byte that
// a tool edits, copies or checks is the file's own.
TEST_F(RemoteTools, MaskingChangesWhatIsShownNeverTheBytesATransferOrAnEditCarries) {
  const LoopbackSshd::User& user = LoopbackSshd::kWordUser;  // password "ubuntu"
  write_saved({server_as(*sshd_, "box", user)});
  const fs::path remote = sshd_->user_folder("masked", user.name);
  const fs::path local = home.path() / "masked";
  fs::create_directories(local);
  // The password in each form the runner masks, and a "***" that is the file's own.
  const std::string forms =
      "literal ubuntu\nbase64 dWJ1bnR1\nechoed dWJ1bnR1Cg==\nhex 7562756e7475\nHEX 7562756E7475\n"
      "hex echoed 7562756e74750a\nreversed utnubu\npassword=ubuntu\nstars ***\n";
  const std::string sources = "deb http://archive.ubuntu.com/ubuntu jammy main\n# a comment line\n" + forms;
  const fs::path list = remote / "sources.list";
  LoopbackSshd::write_user_file(list, sources, user.name);

  agent::ToolOutcome shown = tool("file_read", {{"path", list.string()}});
  ASSERT_TRUE(shown.success) << shown.output;
  EXPECT_EQ(shown.output.find("ubuntu"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("deb http://archive.***.com/*** jammy main"), std::string::npos) << shown.output;

  struct {
    const char* name;
    const char* from;
    const char* to;
    bool found;
  } edits[] = {
      {"a line beside the password", "# a comment line", "# edited", true},
      {"the masked form is no text of the file", "password=***", "password=x", false},
      {"the file's own stars are text", "stars ***", "stars none", true},
  };
  std::string want = sources;
  for (const auto& e : edits) {
    SCOPED_TRACE(e.name);
    agent::ToolOutcome edited = tool("file_edit", {{"path", list.string()}, {"old_string", e.from}, {"new_string", e.to}});
    EXPECT_EQ(edited.success, e.found) << edited.output;
    if (e.found) want.replace(want.find(e.from), std::strlen(e.from), e.to);
    EXPECT_EQ(file_or_mark(list), want);
  }

  // The password at every offset of a base64 group, in a download and back in an upload and a write.
  for (std::size_t offset = 0; offset < 6; ++offset) {
    SCOPED_TRACE(offset);
    const std::string bytes = std::string(offset, 'x') + "ubuntu\n" + forms;
    const fs::path on_server = remote / fmt::format("at-{}", offset);
    LoopbackSshd::write_user_file(on_server, bytes, user.name);
    const fs::path back = local / fmt::format("back-{}", offset);
    agent::ToolOutcome down =
        tool("download_file", {{"remote_path", on_server.string()}, {"local_path", back.string()}, {"server_id", "box"}});
    ASSERT_TRUE(down.success) << down.output;
    EXPECT_EQ(file_or_mark(back), bytes);

    agent::ToolOutcome up = tool("upload_file", {{"local_path", back.string()},
                                                 {"remote_path", on_server.string() + ".up"}, {"server_id", "box"}});
    ASSERT_TRUE(up.success) << up.output;
    EXPECT_EQ(file_or_mark(on_server.string() + ".up"), bytes);
    agent::ToolOutcome wrote = tool("file_write", {{"path", on_server.string() + ".w"}, {"content", bytes}});
    ASSERT_TRUE(wrote.success) << wrote.output;
    EXPECT_EQ(file_or_mark(on_server.string() + ".w"), bytes);
  }
}

// Writes through a symbolic link reach its target, beside which the temporary file lies; the link
// stays as it was. A link that the server cannot resolve is refused and left alone.
TEST_F(RemoteTools, WritesGoThroughALinkAndTheLinkStays) {
  const fs::path remote = sshd_->user_folder("links");
  for (const char* folder : {"sites-available", "sites-enabled"}) {
    fs::create_directories(remote / folder);
    give_to_test_user(remote / folder);
  }
  const fs::path real = remote / "sites-available" / "site.conf";
  const fs::path link = remote / "sites-enabled" / "site.conf";
  const fs::path chain = remote / "chain";
  fs::create_symlink("../sites-available/site.conf", link);
  fs::create_symlink(link, chain);
  const fs::path local = home.path() / "links";
  fs::create_directories(local);
  ASSERT_TRUE(write_file_atomic(local / "up", "uploaded\n"));

  struct {
    const char* name;
    std::string tool;
    nlohmann::json args;
    std::string want;  // the target's bytes afterwards
  } cases[] = {
      {"file_write", "file_write", {{"path", link.string()}, {"content", "written\n"}}, "written\n"},
      {"file_edit", "file_edit", {{"path", link.string()}, {"old_string", "written"}, {"new_string", "edited"}},
       "edited\n"},
      {"upload_file", "upload_file",
       {{"local_path", (local / "up").string()}, {"remote_path", link.string()}, {"server_id", "box"}}, "uploaded\n"},
      {"a link to a link", "file_write", {{"path", chain.string()}, {"content", "chained\n"}}, "chained\n"},
  };
  LoopbackSshd::write_user_file(real, "old\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent::ToolOutcome done = tool(c.tool, c.args);
    ASSERT_TRUE(done.success) << done.output;
    EXPECT_EQ(file_or_mark(real), c.want);
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../sites-available/site.conf");
    EXPECT_EQ(fs::read_symlink(chain), link);
    EXPECT_EQ(listing(remote / "sites-available"), std::set<std::string>{"site.conf"});
    EXPECT_EQ(listing(remote / "sites-enabled"), std::set<std::string>{"site.conf"});
  }

  // A link into a folder that is not there cannot be resolved: nothing is written, the link stays.
  const fs::path dangling = remote / "dangling";
  fs::create_symlink(remote / "no such folder" / "x", dangling);
  const std::string refusal =
      fmt::format("Cannot write through the symbolic link '{}': the server cannot resolve its target (readlink -f)",
                  dangling.string());
  EXPECT_EQ(tool("file_write", {{"path", dangling.string()}, {"content", "x"}}),
            agent::ToolOutcome::fail("Failed to write file: " + refusal));
  EXPECT_EQ(tool("upload_file", {{"local_path", (local / "up").string()}, {"remote_path", dangling.string()},
                                 {"server_id", "box"}}),
            agent::ToolOutcome::fail("Upload failed: " + refusal));
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_FALSE(fs::exists(remote / "no such folder"));
}

// A FIFO or a device is never opened: reads and writes refuse it at once (a FIFO held the tool for
// its whole time limit), also behind a link; a new path is written as before.
TEST_F(RemoteTools, WhatIsNotARegularFileIsRefusedAtOnce) {
  const fs::path remote = sshd_->user_folder("fifo");
  const fs::path fifo = remote / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  fs::create_symlink(fifo, remote / "to-pipe");
  const fs::path local = home.path() / "fifo";
  fs::create_directories(local);
  ASSERT_TRUE(write_file_atomic(local / "up", "bytes\n"));

  for (const fs::path& target : {fifo, remote / "to-pipe", fs::path("/dev/null")}) {
    SCOPED_TRACE(target.string());
    const std::string path = target.string();
    EXPECT_EQ(tool("file_read", {{"path", path}}), agent::ToolOutcome::fail("Not a regular file\n"));
    EXPECT_EQ(tool("file_edit", {{"path", path}, {"old_string", "a"}, {"new_string", "b"}}),
              agent::ToolOutcome::fail(fmt::format("Cannot read file '{}': Not a regular file\n", path)));
    EXPECT_EQ(tool("file_write", {{"path", path}, {"content", "x"}}),
              agent::ToolOutcome::fail("Failed to write file: Not a regular file"));
    EXPECT_EQ(tool("upload_file", {{"local_path", (local / "up").string()}, {"remote_path", path}, {"server_id", "box"}}),
              agent::ToolOutcome::fail("Upload failed: Not a regular file"));
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_symlink(remote / "to-pipe"));
  EXPECT_EQ(listing(remote), (std::set<std::string>{"pipe", "to-pipe"}));

  EXPECT_EQ(tool("file_write", {{"path", (remote / "new" / "file").string()}, {"content", "fresh"}}),
            agent::ToolOutcome::ok("Written 5 bytes to " + (remote / "new" / "file").string()));
  EXPECT_EQ(file_or_mark(remote / "new" / "file"), "fresh");
}

TEST(RemoteTransferPieces, ParentsSplitOnSlashOnlyAndDecodingIsStrict) {
  EXPECT_EQ(remote_parent("/opt/app/bin/tool"), "/opt/app/bin");
  EXPECT_EQ(remote_parent("tool"), ".");
  EXPECT_EQ(remote_parent("/tool"), "/");
  EXPECT_EQ(remote_parent("dir\\name/file"), "dir\\name");
  EXPECT_EQ(remote_parent("c:\\x\\y"), ".");

  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  } cases[] = {{"", true, ""},       {"YQ==", true, "a"}, {"YWI=", true, "ab"}, {"YWJj", true, "abc"},
               {"YR==", false, ""},  {"YWJ=", false, ""}, {"YQ=", false, ""},  {"Y===", false, ""},
               {"YQ==YQ==", false, ""}, {"YW!j", false, ""}, {"=YWJ", false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = base64_decode_strict(c.text);
    EXPECT_EQ(r.ok(), c.ok);
    if (r && c.ok) {
      EXPECT_EQ(*r, c.bytes);
    }
  }
}

}  // namespace
}  // namespace vantreel::services::ssh::test
