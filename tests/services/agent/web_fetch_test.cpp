#include "services/agent/web_fetch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "helpers.hpp"
#include "support/closed_port.hpp"
#include "support/fake_bin.hpp"
#include "support/file_bytes.hpp"
#include "support/loopback_nginx.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_home.hpp"

using namespace std::chrono_literals;

namespace vantreel::services::agent {
namespace {

namespace fs = std::filesystem;
using test::run_sync;
using testing::ScriptedHttpServer;
using testing::ScriptedReply;

// Eleven hops from /hop1 (ten from /hop2) before the page.
std::string redirect_lines() {
  std::string lines;
  for (int i = 1; i <= 11; ++i)
    lines += "    location = /hop" + std::to_string(i) + " { return 302 " +
             (i == 11 ? std::string("/page.html") : "/hop" + std::to_string(i + 1)) + "; }\n";
  return lines +
         "    location = /latin1.html { charset iso-8859-1; }\n"
         "    location = /zipped.html { gzip on; gzip_min_length 1; gzip_types text/html; }\n"
         "    location = /to-file { return 302 file:///etc/passwd; }\n"
         "    location = /teapot { return 418; }\n";
}

class WebFetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new testing::TempHome();
    fs::path root = site_->path() / "site";
    testing::write_all(root / "page.html", "<html><head><script>var x = 1;</script><title>Docs</title></head>"
                                           "<body><p>Install   with</p>\n<pre>npm i x</pre></body></html>");
    testing::write_all(root / "latin1.html", "<p>caf\xE9 cr\xE8me \xA9</p>");
    std::string big = "<html><body>";
    for (int i = 0; i < 3000; ++i) big += "<p>line " + std::to_string(i) + "</p>\n";
    testing::write_all(root / "zipped.html", big + "</body></html>");
    nginx_ = new testing::LoopbackNginx(root, redirect_lines());
  }
  static void TearDownTestSuite() {
    delete nginx_;
    delete site_;
  }

  Runtime rt{2, 2};
  // The test servers listen on 127.0.0.1, which production refuses: exempted here.
  static WebFetchOptions loopback_allowed() {
    WebFetchOptions o;
    o.allowed_local_addresses = {"127.0.0.1"};
    return o;
  }
  ToolOutcome fetch(const std::string& url, WebFetchOptions o = loopback_allowed()) {
    return run_sync(rt, fetch_web_page(rt, url, {}, o));
  }

  static testing::TempHome* site_;
  static testing::LoopbackNginx* nginx_;
};
testing::TempHome* WebFetch::site_ = nullptr;
testing::LoopbackNginx* WebFetch::nginx_ = nullptr;

TEST_F(WebFetch, PagesFromARealServer) {
  EXPECT_EQ(fetch(nginx_->url("/page.html")), ToolOutcome::ok("Docs Install with npm i x"));
  EXPECT_EQ(fetch(nginx_->url("/latin1.html")), ToolOutcome::ok("caf\xC3\xA9 cr\xC3\xA8me \xC2\xA9"));

  auto zipped = fetch(nginx_->url("/zipped.html"));
  ASSERT_TRUE(zipped.success);
  EXPECT_EQ(zipped.output.substr(0, 20), "line 0 line 1 line 2");
  EXPECT_NE(zipped.output.find("...\n[Truncated: "), std::string::npos);
  EXPECT_NE(nginx_->access_log().find("/zipped.html gzip\n"), std::string::npos) << nginx_->access_log();
}

TEST_F(WebFetch, StatusRedirectAndSchemeFailures) {
  EXPECT_EQ(fetch(nginx_->url("/missing")),
            ToolOutcome::fail("HTTP 404 Not Found (final URL: " + nginx_->url("/missing") + ")"));
  EXPECT_EQ(fetch(nginx_->url("/teapot")),
            ToolOutcome::fail("HTTP 418 I'm a teapot (final URL: " + nginx_->url("/teapot") + ")"));
  // Ten redirects are followed, the eleventh is not.
  EXPECT_EQ(fetch(nginx_->url("/hop2")), ToolOutcome::ok("Docs Install with npm i x"));
  auto eleven = fetch(nginx_->url("/hop1"));
  EXPECT_FALSE(eleven.success);
  EXPECT_EQ(eleven.output.rfind("web_fetch failed [too_many_redirects]: ", 0), 0u) << eleven.output;
  // Only http and https, also where a redirect points.
  auto to_file = fetch(nginx_->url("/to-file"));
  EXPECT_FALSE(to_file.success);
  EXPECT_EQ(to_file.output.rfind("web_fetch failed [too_many_redirects]: ", 0), 0u) << to_file.output;
  EXPECT_EQ(to_file.output.find("root:"), std::string::npos);

  auto refused = fetch("http://127.0.0.1:" + std::to_string(testing::closed_loopback_port()) + "/");
  EXPECT_EQ(refused.output.rfind("web_fetch failed [connect_failed (DNS/TLS/network)]: ", 0), 0u) << refused.output;
  auto bare = fetch("http://");
  EXPECT_EQ(bare.output.rfind("web_fetch failed [request_error]: ", 0), 0u) << bare.output;
}

TEST_F(WebFetch, StallsAndEndlessBodiesAreBounded) {
  ScriptedHttpServer server;
  WebFetchOptions quick = loopback_allowed();
  quick.timeout = 800ms;
  quick.max_body_bytes = 1 << 20;

  server.enqueue(ScriptedReply::stalled());
  auto stalled = fetch(server.url("/stall"), quick);
  EXPECT_EQ(stalled.output.rfind("web_fetch failed [timeout]: ", 0), 0u) << stalled.output;

  // The head arrives, the body never ends.
  ScriptedReply trickle;
  trickle.stream = true;
  trickle.chunks = {"<p>start"};
  trickle.end = ScriptedReply::End::Hang;
  server.enqueue(trickle);
  auto hung = fetch(server.url("/hang"), quick);
  EXPECT_EQ(hung.output.rfind("Failed to read response: ", 0), 0u) << hung.output;
  server.release_hangs();

  ScriptedReply flood;
  flood.stream = true;
  flood.chunks.assign(64, std::string(64 * 1024, 'f'));  // 4 MiB against a 1 MiB cap
  server.enqueue(flood);
  EXPECT_EQ(fetch(server.url("/flood"), quick),
            ToolOutcome::fail("Failed to read response: the body is larger than the 1 MiB limit"));

  // The request carries the browser-like headers.
  server.enqueue(ScriptedReply::text(200, "plain", "text/plain"));
  EXPECT_EQ(fetch(server.url("/h")), ToolOutcome::ok("plain"));
  auto req = server.requests().back();
  EXPECT_EQ(req.header("User-Agent").value_or(""),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
            "Safari/537.36");
  EXPECT_EQ(req.header("Accept").value_or(""), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
  EXPECT_EQ(req.header("Accept-Language").value_or(""), "en-US,en;q=0.9,zh-CN;q=0.8,zh;q=0.7");

  server.enqueue(ScriptedReply::text(599, "x"));
  EXPECT_EQ(fetch(server.url("/odd")), ToolOutcome::fail("HTTP 599 Error (final URL: " + server.url("/odd") + ")"));
}

TEST_F(WebFetch, CancelStopsATransfer) {
  ScriptedHttpServer server;
  server.enqueue(ScriptedReply::stalled());
  std::stop_source cancel;
  auto pending = boost::asio::co_spawn(
      rt.io(), fetch_web_page(rt, server.url("/stall"), cancel.get_token(), loopback_allowed()), boost::asio::use_future);
  ASSERT_TRUE(server.wait_for_requests(1));
  cancel.request_stop();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get(), ToolOutcome::fail("web_fetch cancelled"));
  server.release_hangs();
}

TEST_F(WebFetch, ThisMachineAndLinkLocalAddressesAreRefused) {
  const ToolOutcome refused = ToolOutcome::fail(std::string(kRefusedLocalAddress));
  ScriptedHttpServer server;
  // Production options: the page on 127.0.0.1, by address or by name, is never asked for.
  EXPECT_EQ(fetch(server.url("/page"), {}), refused);
  EXPECT_EQ(fetch("http://localhost:" + server.url("").substr(server.url("").rfind(':') + 1) + "/page", {}), refused);
  EXPECT_TRUE(server.requests().empty());
  // An allowed first hop that redirects to another loopback address is refused again.
  for (std::string target : {"http://127.0.0.2:9/x", "http://[::1]:9/x", "http://[::ffff:127.0.0.1]:9/x"}) {
    SCOPED_TRACE(target);
    server.enqueue(ScriptedReply::text(302, "").with_header("Location", target));
    EXPECT_EQ(fetch(server.url("/hop")), refused);
  }

  struct {
    const char* address;
    bool local;
  } cases[] = {
      {"127.0.0.1", true},  {"127.8.9.10", true},      {"0.0.0.0", true},     {"169.254.169.254", true},
      {"::1", true},        {"::", true},              {"fe80::1", true},     {"::ffff:127.0.0.1", true},
      {"::ffff:169.254.1.1", true}, {"not an address", true}, {"93.184.216.34", false}, {"10.0.0.1", false},
      {"2606:4700::6810:85e5", false}, {"::ffff:8.8.8.8", false}, {"169.255.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_local_or_link_local(c.address), c.local);
  }
}

// The user's proxy on loopback, as a scripted server that answers requests in the absolute form a
// client sends a proxy. Its own address is allowed; the page's host is judged instead, before the
// request and at every redirect, and a host that this machine resolves to itself never reaches it.
TEST_F(WebFetch, ThroughALoopbackProxyThePagesHostIsJudged) {
  const ToolOutcome refused = ToolOutcome::fail(std::string(kRefusedLocalAddress));
  ScriptedHttpServer proxy;
  proxy.set_fallback([](const testing::RecordedRequest& req) {
    if (req.method == "CONNECT") return ScriptedReply::text(403, "no tunnels here");
    if (req.target == "http://93.184.216.34/hop")
      return ScriptedReply::text(302, "").with_header("Location", "http://93.184.216.35/final");
    if (req.target == "http://93.184.216.34/sneaky")
      return ScriptedReply::text(302, "").with_header("Location", "http://localhost:9/admin");
    if (req.target == "http://93.184.216.34/relative")
      return ScriptedReply::text(301, "").with_header("Location", "/page");
    return ScriptedReply::text(200, "<p>via proxy " + req.target + "</p>", "text/html");
  });
  testing::ScopedEnv http_proxy("http_proxy", proxy.base_url());
  testing::ScopedEnv all_proxy("all_proxy", std::nullopt);
  testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  testing::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);

  // Production options: nothing on loopback is exempt, yet the proxy on 127.0.0.1 is used.
  EXPECT_EQ(fetch("http://93.184.216.34/page", {}), ToolOutcome::ok("via proxy http://93.184.216.34/page"));
  EXPECT_EQ(fetch("http://93.184.216.34/hop", {}), ToolOutcome::ok("via proxy http://93.184.216.35/final"));
  EXPECT_EQ(fetch("http://93.184.216.34/relative", {}), ToolOutcome::ok("via proxy http://93.184.216.34/page"));
  ASSERT_EQ(proxy.request_count(), 5u);
  EXPECT_EQ(proxy.requests()[0].header("Host").value_or(""), "93.184.216.34");

  for (std::string url : {"http://127.0.0.1:9/", "http://localhost:9/", "http://LOCALHOST./x", "http://[::1]/",
                          "http://[::ffff:127.0.0.1]/", "http://169.254.169.254/latest/meta-data/",
                          "http://[fe80::1]/", "http://0.0.0.0/", "http://2130706433/", "http://127.1/",
                          "http://0x7f.0.0.1/"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(fetch(url, {}), refused);
  }
  EXPECT_EQ(proxy.request_count(), 5u) << "a refused host is never asked for";
  // A redirect is judged before it is followed.
  EXPECT_EQ(fetch("http://93.184.216.34/sneaky", {}), refused);
  EXPECT_EQ(proxy.request_count(), 6u);

  // https goes through https_proxy as a tunnel, judged the same way first.
  testing::ScopedEnv https_proxy("https_proxy", proxy.base_url());
  EXPECT_FALSE(fetch("https://93.184.216.34/", {}).success);
  ASSERT_EQ(proxy.request_count(), 7u);
  EXPECT_EQ(proxy.requests().back().method, "CONNECT");
  EXPECT_EQ(proxy.requests().back().target, "93.184.216.34:443");
  EXPECT_EQ(fetch("https://localhost/", {}), refused);
  EXPECT_EQ(proxy.request_count(), 7u);

  // A host that no_proxy names is fetched directly, with the address check of a direct connection.
  ScriptedHttpServer origin;
  origin.enqueue(ScriptedReply::text(200, "direct", "text/plain"));
  testing::ScopedEnv skip("no_proxy", "localhost, 127.0.0.1");
  EXPECT_EQ(fetch(origin.url("/page")), ToolOutcome::ok("direct"));
  ASSERT_EQ(origin.request_count(), 1u);
  EXPECT_EQ(origin.requests()[0].target, "/page");
  EXPECT_EQ(fetch(origin.url("/page"), {}), refused);
  EXPECT_EQ(origin.request_count(), 1u);
  EXPECT_EQ(proxy.request_count(), 7u);
}

TEST(WebFetchProxy, TheEnvironmentIsReadAsLibcurlReadsIt) {
  using Env = std::map<std::string, std::string>;
  struct {
    const char* name;
    Env env;
    const char* scheme;
    const char* host;
    std::optional<std::string> proxy;
  } cases[] = {
      {"none", {}, "http", "example.com", std::nullopt},
      {"http", {{"http_proxy", "p:1"}}, "http", "example.com", "p:1"},
      {"upper-case HTTP_PROXY is not read", {{"HTTP_PROXY", "p:1"}}, "http", "example.com", std::nullopt},
      {"http_proxy is not for https", {{"http_proxy", "p:1"}}, "https", "example.com", std::nullopt},
      {"https", {{"HTTPS_PROXY", "p:2"}}, "https", "example.com", "p:2"},
      {"lower case first", {{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:1"}}, "https", "example.com", "a:1"},
      {"all_proxy", {{"ALL_PROXY", "socks5h://s:1"}}, "http", "example.com", "socks5h://s:1"},
      {"scheme's own first", {{"all_proxy", "a:1"}, {"http_proxy", "h:1"}}, "http", "example.com", "h:1"},
      {"empty is none", {{"http_proxy", ""}, {"all_proxy", "a:1"}}, "http", "example.com", std::nullopt},
      {"no_proxy", {{"http_proxy", "p:1"}, {"no_proxy", "example.com"}}, "http", "www.example.com", std::nullopt},
      {"NO_PROXY", {{"http_proxy", "p:1"}, {"NO_PROXY", "*"}}, "http", "example.com", std::nullopt},
      {"no_proxy first", {{"http_proxy", "p:1"}, {"no_proxy", "other"}, {"NO_PROXY", "*"}}, "http", "example.com",
       "p:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(proxy_for(c.scheme, c.host, env), c.proxy);
  }

  struct {
    const char* list;
    const char* host;
    bool covered;
  } lists[] = {
      {"*", "anything", true},          {" * ", "anything", true},           {"example.com", "example.com", true},
      {"example.com", "WWW.Example.COM", true}, {"example.com", "nonexample.com", false},
      {".example.com", "example.com", true},    {"example.com.", "a.example.com.", true},
      {"a.com,b.com", "b.com", true},   {"a.com b.com", "b.com", true},      {"a.com, *", "b.com", false},
      {"10.0.0.0/8", "10.2.3.4", true}, {"10.0.0.0/8", "11.2.3.4", false},   {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.1.2.4", false},  {"[::1]", "[::1]", true},            {"fd00::/8", "[fd12::1]", true},
      {"fd00::/8", "[fe80::1]", false}, {"10.0.0.0/x", "10.0.0.1", false},   {"example.com", "10.0.0.1", false},
      {"", "example.com", false},
  };
  for (const auto& l : lists) {
    SCOPED_TRACE(std::string(l.list) + " / " + l.host);
    EXPECT_EQ(no_proxy_covers(l.list, l.host), l.covered);
  }
}

}  // namespace
}  // namespace vantreel::services::agent
