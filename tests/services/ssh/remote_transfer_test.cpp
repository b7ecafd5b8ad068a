// Every server arm of the agent's tools against a real sshd: the files land on this machine, in the
// test user's home, so each result is checked on disk.
#include "services/ssh/remote_transfer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <random>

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
