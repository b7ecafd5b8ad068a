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
    std::string version;
    std::optional<std::string> sha256;
  } feeds[] = {
      {R"({"version":"1.2.3"})", "v1.2.3", std::nullopt},
      {R"({"version":"v1.2.3","sha256":")" + std::string(64, 'A') + R"("})", "vv1.2.3", sha},
      {R"({"version":"1.2.3","sha256":"short"})", "v1.2.3", std::nullopt},
      {R"({"version":1})", "v0.1.0", std::nullopt},
      {R"({"version":"1.2'; rm -rf ~; '"})", "v0.1.0", std::nullopt},
      {R"({"version":"../../x"})", "v0.1.0", std::nullopt},
      {"not json", "v0.1.0", std::nullopt},
  };
  for (const Feed& f : feeds) {
    SCOPED_TRACE(f.body);
    PluginRelease r = parse_release_feed(f.body);
    EXPECT_EQ(r.version, f.version);
    EXPECT_EQ(r.sha256, f.sha256);
  }
  for (const char* bad : {"", "..", "a b", "a;b", "a/b", "a'b", "$(x)"}) EXPECT_FALSE(is_safe_name(bad)) << bad;
  for (const char* good : {"openclaw", "my_plugin-2.0", "v1.2.3"}) EXPECT_TRUE(is_safe_name(good)) << good;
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
    std::string args = fmt::format(R"({{"server_id":"box","plugin_id":"demo","port":{}}})", port);
    return run_sync(rt, agent::execute_agent_tool(ctx, "deploy_plugin_source", args, {}));
  }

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
  serve("releases/v1.2.3/demo-linux-x86_64", stub_);
  const std::uint16_t port = testing::closed_loopback_port();
  agent::ToolOutcome done = deploy(port);
  EXPECT_EQ(done, agent::ToolOutcome::ok(fmt::format(
                      "[1/4] Downloading demo-linux-x86_64 ...\n[2/4] Binary downloaded and ready\n[3/4] Starting "
                      "server...\n[4/4] Server started on port {0}\n  API health check: {{\"ok\":true}}\nPlugin 'demo' "
                      "deployed and running on port {0}.",
                      port)))
      << done.output;
}

TEST_F(PluginDeploy, AWrongChecksumDiscardsEveryDownload) {
  serve("api/version/index.json", fmt::format(R"({{"version":"1.2.3","sha256":"{}"}})", std::string(64, '0')));
  for (const char* path : {"releases/v1.2.3/demo-linux-x86_64", "repo/releases/download/v1.2.3/demo-linux-x86_64",
                           "repo/releases/latest/download/demo-linux-x86_64"})
    serve(path, stub_);
  agent::ToolOutcome done = deploy(testing::closed_loopback_port());
  EXPECT_FALSE(done.success);
  EXPECT_EQ(done.output.rfind("Failed to download 'demo-linux-x86_64'. Tried:\n1. ", 0), 0u) << done.output;
  EXPECT_NE(done.output.find("3. " + options_.repository_url + "/releases/latest/download/demo-linux-x86_64"),
            std::string::npos);
  EXPECT_NE(done.output.find("SHA-256 mismatch"), std::string::npos) << done.output;
  EXPECT_FALSE(fs::exists(LoopbackSshd::user_home() / "vantreel" / "demo-linux-x86_64"));
}

TEST_F(PluginDeploy, WithoutAChecksumOnlyTheOwnHostIsUsedAndTheLogSaysSo) {
  testing::LogCapture logs;
  serve("api/version/index.json", R"({"version":"1.2.3"})");
  // A binary that exits at once never reaches "STARTED_OK"; its log tail is the answer.
  serve("releases/v1.2.3/demo-linux-x86_64", "#!/bin/sh\necho cannot bind port $1\nexit 1\n");
  agent::ToolOutcome done = deploy(9000);
  EXPECT_EQ(done, agent::ToolOutcome::fail("[1/4] Downloading demo-linux-x86_64 ...\n[2/4] Binary downloaded and "
                                           "ready\n[3/4] Starting server...\nServer failed to start. Logs:\ncannot "
                                           "bind port 9000\n"))
      << done.output;
  EXPECT_TRUE(logs.contains("[AgentTools] The release feed gives no checksum for demo-linux-x86_64: the binary is unverified"));
  EXPECT_TRUE(logs.contains("[AgentTools] Latest plugin version from API: v1.2.3"));
}

}  // namespace
}  // namespace vantreel::services::ssh::test
