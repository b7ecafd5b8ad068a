#include "services/codex_proxy/server/proxy_server.hpp"

#include "proxy_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/raw_socket.hpp"
#include "services/secret_envelope.hpp"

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

// Heads that two HTTP readers could frame differently are answered 400 with the connection
// closed, before any route or provider sees them; the same request made plain is served.
TEST_F(ProxyServerTest, AmbiguousHeadsAreRefusedOverARawSocket) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  const std::string body = R"({"stream":false})";
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  struct Row {
    const char* name;
    std::string head;
    std::string why;
  } rows[] = {
      {"a length, then chunked coding", host + length + "Transfer-Encoding: chunked\r\n", "both Content-Length and Transfer-Encoding"},
      {"chunked coding, then a length", host + "Transfer-Encoding: chunked\r\n" + length, "both Content-Length and Transfer-Encoding"},
      {"another coding beside a length", host + "Transfer-Encoding: gzip\r\n" + length, "both Content-Length and Transfer-Encoding"},
      {"two hosts, the good one first", host + "Host: attacker.example\r\n" + length, "more than one Host header"},
      {"a folded line", host + "X-Note: a\r\n b\r\n" + length, "a folded header line"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    vantreel::testing::RawClient client(port());
    ASSERT_TRUE(client.connected());
    client.send("POST /v1/responses HTTP/1.1\r\n" + row.head + "\r\n" + body);
    ASSERT_TRUE(client.read_to_end());
    const std::string& got = client.received();
    EXPECT_EQ(got.substr(0, 25), "HTTP/1.1 400 Bad Request\r") << got;
    std::string head = got.substr(0, got.find("\r\n\r\n"));
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(head.find("\r\nconnection: close"), std::string::npos) << got;
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), "Ambiguous request head: " + row.why);
  }
  EXPECT_EQ(upstream.request_count(), 0u);
  // The plain request reaches its handler (no relay file: 503) on the same server.
  vantreel::testing::RawClient client(port());
  client.send("POST /v1/responses HTTP/1.1\r\n" + host + length + "Connection: close\r\n\r\n" + body);
  ASSERT_TRUE(client.read_to_end());
  EXPECT_EQ(client.received().substr(0, 12), "HTTP/1.1 503") << client.received();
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

// The relay file as proxy mode writes it: the provider key enveloped, and the loopback token
// that Codex was given. Over a raw socket, each row a bearer and the exact answer; the provider
// gets the opened key, and only for the token. An older build's file (key in clear, no token)
// still admits that key.
TEST_F(ProxyServerTest, TheApplysLoopbackTokenIsTheOnlyBearer) {
  const std::string token(64, 'c');
  auto sealed = encrypt_api_key(kRelayKey);
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  auto enveloped = relay();
  enveloped["apiKey"] = *sealed;
  enveloped["proxyToken"] = token;
  upstream.set_fallback([](const auto&) { return ScriptedReply::json(500, R"({"error":{"message":"x"}})"); });
  const std::string refused =
      R"({"error":{"code":"invalid_api_key","message":"The request's bearer token is not the key of the applied model."}})";
  struct Row {
    const char* what;
    nlohmann::json file;
    std::string bearer;  // empty: no Authorization
    int status;
  } rows[] = {
      {"the token", enveloped, token, 500},
      {"the provider's key, when a token is set", enveloped, kRelayKey, 401},
      {"the envelope itself", enveloped, *sealed, 401},
      {"no bearer", enveloped, "", 401},
      {"half the token", enveloped, token.substr(0, 32), 401},
      {"an older build's file: the key in clear", relay(), kRelayKey, 500},
      {"an older build's file: something else", relay(), token, 401},
  };
  std::size_t relayed = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    write_relay(row.file);
    std::string body = R"({"model":"gpt-5.5","input":"hi","stream":false})";
    vantreel::testing::RawClient client(port());
    ASSERT_TRUE(client.connected());
    client.send("POST /v1/responses HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                "\r\nConnection: close\r\nContent-Type: application/json\r\n" +
                (row.bearer.empty() ? std::string() : "Authorization: Bearer " + row.bearer + "\r\n") +
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(client.read_to_end());
    const std::string& got = client.received();
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 " + std::to_string(row.status)) << got;
    if (row.status == 401) {
      EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), refused);
    } else {
      ++relayed;
      EXPECT_EQ(upstream.requests().back().header("Authorization"), std::string("Bearer ") + kRelayKey);
    }
  }
  EXPECT_EQ(upstream.request_count(), relayed);
}

// A port held by another program at start-up: each failed try is logged with its pause, the
// pauses double up to the longest, and the proxy comes up once the port is free.
TEST_F(ProxyServerTest, PortInUseIsRetriedWithBackOffUntilItIsFree) {
  vantreel::testing::LogCapture logs;
  std::uint16_t taken = 0;
  auto holder = vantreel::testing::listen_loopback(taken);
  ASSERT_NE(holder, vantreel::testing::kNoRawFd);
  ProxyOptions options = short_limits();
  options.port = taken;
  options.bind_retry_first = 20ms;
  options.bind_retry_longest = 80ms;
  auto second = ProxyServer::bind(rt.executor(), options);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().rfind("bind 127.0.0.1:" + std::to_string(taken) + " failed: ", 0), 0u) << second.error();

  boost::asio::co_spawn(rt.executor(), codex_proxy_server_task(options), boost::asio::detached);
  auto errors = [&] {
    std::vector<std::string> out;
    for (const auto& rec : logs.records())
      if (rec.level == log::Level::Error) out.push_back(rec.message);
    return out;
  };
  auto until = std::chrono::steady_clock::now() + 30s;
  while (errors().size() < 5 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  auto seen = errors();
  ASSERT_GE(seen.size(), 5u);
  const char* pauses[] = {"20", "40", "80", "80", "80"};
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(seen[i], "[CodexProxy] server task failed: " + second.error() + "; try " + std::to_string(i + 1) +
                           " of the bind, next in " + pauses[i] + " ms");
  // The first server still serves meanwhile.
  EXPECT_EQ(post(Json{{"stream", false}}).status, 503);

  vantreel::testing::close_raw(holder);
  const std::string listening = "[CodexProxy] listening on 127.0.0.1:" + std::to_string(taken);
  until = std::chrono::steady_clock::now() + 30s;
  while (!logs.contains(listening) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(logs.contains(listening));
  LoopbackRequest r;
  r.target = "/v1/responses";
  r.body = R"({"stream":false})";
  EXPECT_EQ(vantreel::testing::loopback_request(taken, r).status, 503);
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
