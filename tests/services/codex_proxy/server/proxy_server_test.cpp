#include "services/codex_proxy/server/proxy_server.hpp"

#include "proxy_fixture.hpp"
#include "support/log_capture.hpp"

#include <boost/asio/use_future.hpp>

#include <thread>

namespace vantreel::services::codex_proxy::server::test {
namespace {

using vantreel::testing::LoopbackRequest;
using vantreel::testing::LoopbackStream;
using vantreel::testing::ScriptedReply;
using vantreel::testing::loopback_request;
using vantreel::testing::sse_data;
using namespace std::chrono_literals;

using ProxyServerTest = ProxyFixture;

// Waits (bounded) until the proxy runs no upstream transfer.
bool upstream_idle(const ProxyServer& s, std::chrono::milliseconds bound = 5s) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (s.state().client->active_transfers() != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(ProxyServerTest, RoutesMethodsAndForeignCallers) {
  // No relay file: every request that reaches a Codex route is answered 503 by its handler.
  const std::string here = "127.0.0.1:" + std::to_string(port());
  struct Case {
    const char* method;
    const char* target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {"POST", "/v1/responses", {}, 503},
      {"POST", "/responses", {}, 503},
      {"POST", "/v1/responses/compact", {}, 503},
      {"POST", "/responses/compact", {}, 503},
      {"POST", "/v1/messages", {}, 503},
      {"POST", "/messages", {}, 404},
      {"POST", "/v1/chat/completions", {}, 404},
      {"GET", "/v1/responses", {}, 405},
      {"POST", "/v1/responses?x=1", {}, 503},
      {"POST", "/v1/responses", {{"Host", "localhost:" + std::to_string(port())}}, 503},
      {"POST", "/v1/responses", {{"Host", "LOCALHOST:" + std::to_string(port())}}, 503},
      // DNS rebinding and browser pages.
      {"POST", "/v1/responses", {{"Host", "attacker.example:" + std::to_string(port())}}, 403},
      {"POST", "/v1/responses", {{"Host", "127.0.0.1:1"}}, 403},
      {"POST", "/v1/responses", {{"Host", "127.0.0.1"}}, 403},
      {"POST", "/v1/responses", {{"Origin", "http://127.0.0.1:" + std::to_string(port())}}, 403},
      {"POST", "/v1/messages", {{"Origin", "https://example.org"}}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    LoopbackRequest r;
    r.method = c.method;
    r.target = c.target;
    r.body = R"({"stream":false})";
    r.headers = c.headers;
    auto reply = loopback_request(port(), r);
    EXPECT_EQ(reply.status, c.status) << reply.body;
  }
}

TEST_F(ProxyServerTest, BodyLimitIsSixtyFourMebibytesAndTheServerGoesOn) {
  const std::size_t limit = 67'108'864;
  // A JSON text of exactly the limit reaches the handler (no relay file: the failure as an event
  // stream, since the text asks for no whole answer); one byte more is refused with 413 before
  // any handler runs.
  std::string at_limit = "\"" + std::string(limit - 2, 'a') + "\"";
  LoopbackRequest r;
  r.body = at_limit;
  auto reached = loopback_request(port(), r, 60s);
  EXPECT_EQ(reached.status, 200);
  EXPECT_NE(reached.body.find("No active model configured"), std::string::npos);
  r.body = at_limit + " ";
  EXPECT_EQ(loopback_request(port(), r, 60s).status, 413);
  r.body = R"({"stream":false})";
  EXPECT_EQ(loopback_request(port(), r).status, 503);
}

TEST_F(ProxyServerTest, BearerMustBeTheRelayKey) {
  write_relay(relay());
  upstream.set_fallback([](const auto&) { return ScriptedReply::json(500, R"({"error":{"message":"x"}})"); });
  struct Case {
    std::optional<std::string> authorization;
    int status;
  } cases[] = {
      {std::nullopt, 401},
      {"Bearer sk-relaykey-0123456789abcdeX", 401},
      {"Bearer sk-relaykey-0123456789abcde", 401},
      {"Basic c2stcmVsYXlrZXk=", 401},
      {std::string("Bearer ") + kRelayKey, 500},
      {std::string("bearer ") + kRelayKey, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authorization.value_or("(none)"));
    LoopbackRequest r;
    r.body = R"({"model":"gpt-5.5","input":"hi","stream":false})";
    if (c.authorization) r.headers = {{"Authorization", *c.authorization}};
    auto reply = loopback_request(port(), r);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.status == 401) {
      EXPECT_EQ(reply.body.find(kRelayKey), std::string::npos);
    }
  }
  // Refused requests never reached the provider.
  EXPECT_EQ(upstream.request_count(), 2u);
}

TEST_F(ProxyServerTest, PortInUseIsLoggedOnceAndNothingElseStops) {
  vantreel::testing::LogCapture logs;
  ProxyOptions same = short_limits();
  same.port = port();
  auto second = ProxyServer::bind(rt.executor(), same);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().rfind("bind 127.0.0.1:" + std::to_string(port()) + " failed: ", 0), 0u) << second.error();

  auto done = boost::asio::co_spawn(rt.executor(), codex_proxy_server_task(same), boost::asio::use_future);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  std::vector<std::string> errors;
  for (const auto& rec : logs.records())
    if (rec.level == log::Level::Error) {
      errors.push_back(rec.message);
    }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "[CodexProxy] server task failed: " + second.error());
  // The first server still serves.
  EXPECT_EQ(post(Json{{"stream", false}}).status, 503);
}

TEST_F(ProxyServerTest, ListeningLineNamesThePort) {
  vantreel::testing::LogCapture logs;
  ProxyOptions other = short_limits();
  auto done = boost::asio::co_spawn(rt.executor(), codex_proxy_server_task(other), boost::asio::use_future);
  auto until = std::chrono::steady_clock::now() + 5s;
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < until) {
    for (const auto& m : logs.messages()) seen = seen || m.starts_with("[CodexProxy] listening on 127.0.0.1:");
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(seen);
}

TEST_F(ProxyServerTest, ClientThatGoesAwayEndsItsUpstreamTransferAtOnce) {
  write_relay(relay());
  // First an upstream that never answers, then one that streams a chunk and falls silent.
  upstream.enqueue(ScriptedReply::stalled());
  ScriptedReply silent = ScriptedReply::sse({sse_data(R"({"choices":[{"index":0,"delta":{"content":"hi"}}]})")});
  silent.end = ScriptedReply::End::Hang;
  upstream.enqueue(silent);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    LoopbackStream client(port(), codex(Json{{"model", "gpt-5.5"}, {"input", "hi"}}));
    ASSERT_TRUE(upstream.wait_for_requests(round + 1));
    if (round == 1) {
      ASSERT_TRUE(client.read_until("response.output_text.delta"));
    }
    ASSERT_EQ(server->state().client->active_transfers(), 1u);
    auto closed_at = std::chrono::steady_clock::now();
    client.close();
    EXPECT_TRUE(upstream_idle(*server, 2s));
    // Well inside the one-second stall limit: the departure itself ended the transfer.
    EXPECT_LT(std::chrono::steady_clock::now() - closed_at, 900ms);
  }
  upstream.release_hangs();
}

TEST_F(ProxyServerTest, ServesManyStreamsAtOnceAndSharesOneSessionStore) {
  write_relay(relay());
  upstream.set_fallback([](const auto&) {
    return ScriptedReply::sse({sse_data(R"({"choices":[{"index":0,"delta":{"content":"one"}}]})"),
                               sse_data(R"({"choices":[{"index":0,"delta":{"content":" two"},"finish_reason":"stop"}]})"),
                               "data: [DONE]\n\n"},
                              20ms);
  });
  constexpr int kClients = 24;
  std::vector<std::string> bodies(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      auto reply = post(Json{{"model", "gpt-5.5"}, {"input", "hi " + std::to_string(i)}}, i % 2 ? "/responses" : "/v1/responses");
      bodies[i] = reply.body;
    });
  for (auto& t : threads) t.join();
  std::string first_id;
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    auto types = event_types(bodies[i]);
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "response.queued");
    EXPECT_EQ(types.back(), "response.completed");
    if (i == 0) first_id = event_data(bodies[i]).back()["response"]["id"];
  }
  // A conversation stored through "/v1/responses" continues through "/responses".
  auto next = post(Json{{"model", "gpt-5.5"}, {"input", "and then?"}, {"previous_response_id", first_id}}, "/responses");
  EXPECT_EQ(event_types(next.body).back(), "response.completed");
  auto last = nlohmann::json::parse(upstream.requests().back().body);
  ASSERT_GE(last["messages"].size(), 3u);
  EXPECT_EQ(last["messages"][0]["content"], "hi 0");
  EXPECT_EQ(last["messages"][1]["content"], "one two");
}

}  // namespace
}  // namespace vantreel::services::codex_proxy::server::test
