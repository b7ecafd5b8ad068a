#pragma once
// A running proxy on an ephemeral port against a scripted upstream, in a temporary HOME, with
// short limits so stalls and keep-alives show within a test's time.
#include "services/codex_proxy/json.hpp"
#include "services/codex_proxy/server/proxy_server.hpp"
#include "support/loopback_client.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_home.hpp"
#include "utils/fs.hpp"
#include "utils/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vantreel::services::codex_proxy::server::test {

inline constexpr const char* kRelayKey = "sk-relaykey-0123456789abcdef";

inline ProxyOptions short_limits() {
  ProxyOptions o;
  o.port = 0;
  o.stall_limit = std::chrono::milliseconds(1000);
  o.keep_alive = std::chrono::milliseconds(200);
  o.connect_timeout = std::chrono::milliseconds(2000);
  return o;
}

class ProxyFixture : public ::testing::Test {
 protected:
  void SetUp() override { start(short_limits()); }
  void TearDown() override {
    if (server) server->stop();
  }

  void start(ProxyOptions options) {
    auto bound = ProxyServer::bind(rt.executor(), options);
    ASSERT_TRUE(bound.ok()) << bound.error();
    server = std::move(*bound);
    boost::asio::co_spawn(rt.executor(), serve(server), boost::asio::detached);
  }
  static Awaitable<void> serve(std::shared_ptr<ProxyServer> s) {
    auto op = s->serve();
    (void)co_await std::move(op);
  }

  std::uint16_t port() const { return server->port(); }

  void write_relay(const nlohmann::json& relay) {
    ASSERT_TRUE(write_file_atomic(home.data_dir() / "codex.json", relay.dump(2)).ok());
  }
  // The upstream's "/v1" as base URL, the test key, and a real model id.
  nlohmann::json relay(bool passthrough = false) const {
    return {{"baseUrl", upstream.base_url() + "/v1"},
            {"apiKey", kRelayKey},
            {"actualModel", "real-model"},
            {"responsesPassthrough", passthrough}};
  }

  // A Codex request carrying the relay key as its bearer.
  static vantreel::testing::LoopbackRequest codex(const Json& body, std::string target = "/v1/responses") {
    vantreel::testing::LoopbackRequest r;
    r.target = std::move(target);
    r.body = body.dump();
    r.headers = {{"Authorization", std::string("Bearer ") + kRelayKey}, {"User-Agent", "codex_cli_rs/0.177.3"}};
    return r;
  }
  vantreel::testing::LoopbackReply post(const Json& body, std::string target = "/v1/responses") {
    return vantreel::testing::loopback_request(port(), codex(body, std::move(target)));
  }

  vantreel::testing::TempHome home;
  vantreel::testing::ScriptedHttpServer upstream;
  Runtime rt{4};
  std::shared_ptr<ProxyServer> server;
};

// The "data:" payloads of an event stream, parsed, in order.
inline std::vector<Json> event_data(const std::string& body) {
  std::vector<Json> out;
  std::size_t at = 0;
  while ((at = body.find("data: ", at)) != std::string::npos) {
    std::size_t end = body.find('\n', at);
    out.push_back(Json::parse(body.substr(at + 6, end - at - 6), nullptr, false));
    at = end;
  }
  return out;
}

inline std::vector<std::string> event_types(const std::string& body) {
  std::vector<std::string> out;
  for (const auto& d : event_data(body))
    if (d.is_object() && d.contains("type")) out.push_back(d["type"].get<std::string>());
  return out;
}

}  // namespace vantreel::services::codex_proxy::server::test
