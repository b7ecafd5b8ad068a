#include "services/ssh/plugin_deploy.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>

#include "services/agent/tool_dispatch.hpp"
#include "ssh_fixture.hpp"
#include "support/closed_port.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_nginx.hpp"

namespace vantreel::services::ssh::test {
namespace {

namespace fs = std::filesystem;

TEST(PluginDeployPieces, BinaryNamesAndFeedsAreReadSafely) {
  struct Name {
    const char* os;
    const char* arch;
    const char* want;
  } names[] = {{"linux", "aarch64", "p-linux-aarch64"}, {"linux", "x86_64", "p-linux-x86_64"},
               {"darwin", "arm64", "p-darwin-aarch64"}, {"darwin", "x86_64", "p-darwin-x86_64"},
               {"freebsd", "amd64", "p-win.exe"},       {"windows", "x86_64", "p-win.exe"}};
  for (const Name& n : names) EXPECT_EQ(plugin_binary_name("p", n.os, n.arch), n.want) << n.os << n.arch;

  const std::string sha(64, 'a');
  struct Feed {
    std::string body;
    std::string version;  // empty: refused
    std::optional<std::string> sha256;
  } feeds[] = {
      {R"({"version":"1.2.3"})", "v1.2.3", std::nullopt},
      {R"({"version":"v1.2.3","sha256":")" + std::string(64, 'A') + R"("})", "vv1.2.3", sha},
      {R"({"version":"1.2.3","sha256":"short"})", "v1.2.3", std::nullopt},
      {R"({"version":1})", "", std::nullopt},
      {R"({"version":"1.2'; rm -rf ~; '"})", "", std::nullopt},
      {R"({"version":"../../x"})", "", std::nullopt},
      {"not json", "", std::nullopt},
  };
  for (const Feed& f : feeds) {
    SCOPED_TRACE(f.body);
    Result<PluginRelease> r = parse_release_feed(f.body);
    ASSERT_EQ(r.ok(), !f.version.empty());
    if (!r) continue;
    EXPECT_EQ(r->version, f.version);
    EXPECT_EQ(r->sha256, f.sha256);
  }
  for (const char* bad : {"", "..", "a b", "a;b", "a/b", "a'b", "$(x)"}) EXPECT_FALSE(is_safe_name(bad)) << bad;
  for (const char* good : {"openclaw", "my_plugin-2.0", "v1.2.3"}) EXPECT_TRUE(is_safe_name(good)) << good;
}

// A server that drops the connection at the n-th command (counted from 1) and answers the others
// as a Linux machine would; it records what was sent.
class DroppingServer : public agent::ServerAccess {
 public:
  explicit DroppingServer(int drop_at) : drop_at_(drop_at) {}
  Awaitable<Result<agent::ServerCommandOutput>> run(std::string, std::string command, std::stop_token,
                                                    std::optional<std::size_t>, agent::CommandUse) override {
    sent.push_back(command);
    if (static_cast<int>(sent.size()) == drop_at_)
      co_return make_error("SSH command failed: Ssh error occured: the connection was closed");
    co_return agent::ServerCommandOutput{command.rfind("uname -s", 0) == 0 ? "Linux\n" : "x86_64\n", "", 0};
  }
  std::vector<std::string> sent;

 private:
  int drop_at_;
};

// A probe that could not run is no answer: its error text never becomes the OS or CPU, and
// nothing after it is asked (the feed would be next).
TEST(PluginDeployPieces, AProbeThatCouldNotRunStopsTheDeployment) {
  Runtime rt{1, 1};
  DeployOptions options;
  options.version_feed_url = fmt::format("https://127.0.0.1:{}/feed", testing::closed_loopback_port());
  struct {
    int drop_at;
    const char* what;
  } cases[] = {{1, "operating system"}, {2, "CPU architecture"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::LogCapture logs;
    DroppingServer server(c.drop_at);
    agent::ToolOutcome done = run_sync(rt, deploy_plugin_over_ssh(server, "box", "demo", 8090, options));
    EXPECT_EQ(done, agent::ToolOutcome::fail(fmt::format("Deployment stopped: the {} of server 'box' could not be "
                                                         "read: SSH command failed: Ssh error occured: the connection "
                                                         "was closed",
                                                         c.what)));
    EXPECT_EQ(server.sent.size(), static_cast<std::size_t>(c.drop_at));
    for (const auto& m : logs.messages()) EXPECT_EQ(m.find("[AgentTools] Remote: "), std::string::npos) << m;
  }
}

std::string hex_sha256(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  std::string out;
  for (unsigned char c : d) out += fmt::format("{:02x}", c);
  return out;
}

void sh(const std::string& script) {
  platform::SpawnOptions o;
  o.program = "/bin/sh";
  o.args = {"-c", script};
  auto r = platform::run_process(o);
  ASSERT_TRUE(r && r->status.success()) << script << ": " << (r ? r->stderr_data : r.error());
}

// A python3 stand-in for a plug-in server, served over TLS by nginx with a test CA; sshd's test user
// downloads and starts it.
class PluginDeploy : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("vantreel-deploy-{}", ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "www");
    sh(fmt::format("cd {} && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test-ca -keyout ca.key "
                   "-out ca.pem 2>/dev/null && openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout srv.key "
                   "-out srv.csr 2>/dev/null && printf 'subjectAltName=IP:127.0.0.1\\n' > ext && openssl x509 -req "
                   "-in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out srv.pem 2>/dev/null "
                   "&& chmod -R a+rX .",
                   dir_.string()));
    tls_port_ = testing::closed_loopback_port();
    nginx_.emplace(dir_ / "www", fmt::format("listen 127.0.0.1:{} ssl; ssl_certificate {}; ssl_certificate_key {};",
                                             tls_port_, (dir_ / "srv.pem").string(), (dir_ / "srv.key").string()));
    options_.version_feed_url = fmt::format("https://127.0.0.1:{}/api/version/index.json", tls_port_);
    options_.download_host = fmt::format("https://127.0.0.1:{}", tls_port_);
    options_.repository_url = fmt::format("https://127.0.0.1:{}/repo", tls_port_);
    options_.ca_file = dir_ / "ca.pem";
    options_.health_retries = 60;  // python3 may take a while to listen on a busy machine
    write_saved({server_for(sshd_, "box")});
  }
  void TearDown() override {
    nginx_.reset();
    fs::remove_all(dir_);
  }

  void serve(const std::string& path, const std::string& body) {
    fs::path p = dir_ / "www" / path;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << body;
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }

  agent::ToolOutcome deploy(std::uint16_t port) {
    SshPoolOptions o;
    o.deploy = options_;
    SshClientPool pool(o);
    agent::AgentToolContext ctx{rt, pool};
    std::string args = fmt::format(R"({{"server_id":"box","plugin_id":"{}","port":{}}})", id_, port);
    return run_sync(rt, agent::execute_agent_tool(ctx, "deploy_plugin_source", args, {}));
  }

  // Other runs share the test user: the plug-in id (and so its binary, process and log) is this
  // run's own.
  const std::string id_ = fmt::format("demo{}", ::getpid());
  const std::string binary_ = id_ + "-linux-x86_64";

  const std::string stub_ =
      "#!/usr/bin/env python3\nimport http.server, sys\nclass H(http.server.BaseHTTPRequestHandler):\n"
      "    def do_GET(self):\n        self.send_response(200); self.end_headers(); self.wfile.write(b'{\"ok\":true}')\n"
      "    def log_message(self, *a): pass\n"
      "http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()\n";
  testing::TempHome home;
  LoopbackSshd sshd_;
  Runtime rt{2, 2};
  fs::path dir_;
  std::uint16_t tls_port_ = 0;
  std::optional<testing::LoopbackNginx> nginx_;
  DeployOptions options_;
};

TEST_F(PluginDeploy, AChecksummedBinaryIsStartedAndAnswers) {
  serve("api/version/index.json", fmt::format(R"({{"version":"1.2.3","sha256":"{}"}})", hex_sha256(stub_)));
  serve("releases/v1.2.3/" + binary_, stub_);
  const std::uint16_t port = testing::closed_loopback_port();
  agent::ToolOutcome done = deploy(port);
  EXPECT_EQ(done, agent::ToolOutcome::ok(fmt::format(
                      "[1/4] Downloading {1} ...\n[2/4] Binary downloaded and ready\n[3/4] Starting "
                      "server...\n[4/4] Server started on port {0}\n  API health check: {{\"ok\":true}}\nPlugin '{2}' "
                      "deployed and running on port {0}.",
                      port, binary_, id_)))
      << done.output;
}

TEST_F(PluginDeploy, AWrongChecksumDiscardsEveryDownload) {
  serve("api/version/index.json", fmt::format(R"({{"version":"1.2.3","sha256":"{}"}})", std::string(64, '0')));
  for (const std::string& path : {"releases/v1.2.3/" + binary_, "repo/releases/download/v1.2.3/" + binary_,
                                  "repo/releases/latest/download/" + binary_})
    serve(path, stub_);
  agent::ToolOutcome done = deploy(testing::closed_loopback_port());
  EXPECT_FALSE(done.success);
  EXPECT_EQ(done.output.rfind("Failed to download '" + binary_ + "'. Tried:\n1. ", 0), 0u) << done.output;
  EXPECT_NE(done.output.find("3. " + options_.repository_url + "/releases/latest/download/" + binary_),
            std::string::npos);
  EXPECT_NE(done.output.find("SHA-256 mismatch"), std::string::npos) << done.output;
  EXPECT_FALSE(fs::exists(LoopbackSshd::user_home() / "vantreel" / binary_));
}

TEST_F(PluginDeploy, WithoutAChecksumOnlyTheOwnHostIsUsedAndTheLogSaysSo) {
  testing::LogCapture logs;
  serve("api/version/index.json", R"({"version":"1.2.3"})");
  // A binary that exits at once never reaches "STARTED_OK"; its log tail is the answer.
  serve("releases/v1.2.3/" + binary_, "#!/bin/sh\necho cannot bind port $1\nexit 1\n");
  agent::ToolOutcome done = deploy(9000);
  EXPECT_EQ(done, agent::ToolOutcome::fail("[1/4] Downloading " + binary_ + " ...\n[2/4] Binary downloaded and "
                                           "ready\n[3/4] Starting server...\nServer failed to start. Logs:\ncannot "
                                           "bind port 9000\n"))
      << done.output;
  EXPECT_TRUE(logs.contains("[AgentTools] The release feed gives no checksum for " + binary_ + ": the binary is unverified"));
  EXPECT_TRUE(logs.contains("[AgentTools] Latest plugin version from API: v1.2.3"));
}

// Without an answer from the feed nothing is downloaded or started, though a binary is there.
TEST_F(PluginDeploy, AFeedThatCannotBeReadStopsTheDeployment) {
  serve("releases/v0.1.0/" + binary_, stub_);
  serve("releases/v1.2.3/" + binary_, stub_);
  serve("api/version/broken.json", "<html>maintenance</html>");
  struct Case {
    const char* name;
    std::string url;
    const char* reason;  // a part of the error
  } cases[] = {
      {"nothing listens", fmt::format("https://127.0.0.1:{}/api/version/index.json", testing::closed_loopback_port()), ""},
      {"not found", options_.download_host + "/api/version/missing.json", "HTTP status 404"},
      {"not a release", options_.download_host + "/api/version/broken.json", "not a JSON object"},
      {"plain http", fmt::format("http://127.0.0.1:{}/api/version/index.json", tls_port_), ""},
  };
  testing::LogCapture logs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(LoopbackSshd::user_home() / "vantreel" / binary_);  // an earlier test may have deployed it
    options_.version_feed_url = c.url;
    agent::ToolOutcome done = deploy(testing::closed_loopback_port());
    EXPECT_FALSE(done.success);
    const std::string head = "Deployment stopped: the release feed " + c.url + " could not be read: ";
    EXPECT_EQ(done.output.rfind(head, 0), 0u) << done.output;
    EXPECT_GT(done.output.size(), head.size()) << done.output;
    EXPECT_NE(done.output.find(c.reason), std::string::npos) << done.output;
    EXPECT_FALSE(fs::exists(LoopbackSshd::user_home() / "vantreel" / binary_));
  }
  bool logged = false;
  for (const auto& m : logs.messages()) logged |= m.rfind("[AgentTools] The release feed could not be read: ", 0) == 0;
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace vantreel::services::ssh::test
