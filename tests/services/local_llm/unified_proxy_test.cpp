#include "services/local_llm/unified_proxy.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_future.hpp>

#include <ctime>
#include <future>

#include "services/local_llm/proxy_fixture.hpp"
#include "services/local_llm/request_head.hpp"
#include "services/local_llm/server_state.hpp"
#include "support/raw_socket.hpp"
#include "support/scripted_http_server.hpp"

namespace vantreel::services::local_llm {
namespace {

using namespace std::chrono_literals;
using testing::ProxyRun;
using vantreel::testing::RawClient;
using vantreel::testing::RawSink;
using vantreel::testing::ScriptedHttpServer;
using vantreel::testing::ScriptedReply;

constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// What the proxy answers itself to `request`, read to the end of the connection.
std::string answer_of(std::uint16_t port, std::string_view request) {
  RawClient c(port);
  c.send(request);
  c.shutdown_write();
  c.read_to_end();
  return c.received();
}

std::vector<std::string> server_log_tail(std::size_t n) {
  auto& cell = server_state();
  // Read without the lock: the proxy pushed its lines before the test looks, and nothing else runs.
  std::vector<std::string> out(cell.state.logs.end() - static_cast<std::ptrdiff_t>(std::min(n, cell.state.logs.size())),
                               cell.state.logs.end());
  return out;
}

TEST(UnifiedProxy, AnnouncesItselfOnEventsAndInTheServerLog) {
  RawSink sink;
  ProxyRun proxy(sink.port());
  ASSERT_TRUE(ProxyRun::wait_until([&] { return proxy.events().size() == 3; }));
  std::string p = std::to_string(proxy.port());
  EXPECT_EQ(proxy.events(), (std::vector<std::string>{"local-llm-stdout Unified Proxy started:",
                                                      "local-llm-stdout   OpenAI:    http://127.0.0.1:" + p + "/v1",
                                                      "local-llm-stdout   Anthropic: http://127.0.0.1:" + p + "/anthropic"}));
  ASSERT_TRUE(ProxyRun::wait_until([&] { return server_log_tail(1).size() == 1 && server_log_tail(1)[0].ends_with("/anthropic"); }));
  auto tail = server_log_tail(3);
  EXPECT_TRUE(tail[0].ends_with("] Unified Proxy started:")) << tail[0];
  EXPECT_TRUE(tail[1].ends_with("]   OpenAI:    http://127.0.0.1:" + p + "/v1")) << tail[1];
  EXPECT_TRUE(proxy.log_has("[Proxy] Unified proxy bound to port " + p));
}

TEST(UnifiedProxy, PipesTheRequestByteForByteWhereverItsHeadIsSplit) {
  RawSink sink;
  ProxyRun proxy(sink.port());
  const std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello";
  const std::size_t head = request.find("\r\n\r\n") + 4;
  for (std::size_t split = 1; split < head; ++split) {
    SCOPED_TRACE(split);
    RawClient c(proxy.port());
    c.send(request.substr(0, split));
    std::this_thread::sleep_for(1ms);
    c.send(request.substr(split));
    c.shutdown_write();
    std::size_t i = split - 1;
    ASSERT_TRUE(sink.wait_ended(i));
    EXPECT_EQ(sink.bytes(i), with_connection_close(request.substr(0, head)) + "hello");
  }
  EXPECT_TRUE(proxy.log_has("[Proxy] POST /v1/chat/completions → forwarding to :" + std::to_string(sink.port())));
}

TEST(UnifiedProxy, BodyIsCompletedByItsDeclaredLength) {
  RawSink sink;
  ProxyRun proxy(sink.port());
  const std::string head = "POST /v1/x HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
  {
    // 4 body bytes with the head, 3 more later, then the client closes: 7 go on.
    RawClient c(proxy.port());
    c.send(head + "abcd");
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sink.connections(), 0u);  // still waiting for the body
    c.send("efg");
    c.shutdown_write();
    ASSERT_TRUE(sink.wait_ended(0));
    EXPECT_EQ(sink.bytes(0), with_connection_close(head) + "abcdefg");
  }
  {
    // An unreadable length reads no body: the head goes on at once, the client still open.
    RawClient c(proxy.port());
    const std::string bad = "POST /v1/x HTTP/1.1\r\nContent-Length: abc\r\n\r\n";
    c.send(bad);
    ASSERT_TRUE(sink.wait_bytes(1, with_connection_close(bad).size()));
    EXPECT_EQ(sink.bytes(1), with_connection_close(bad));
  }
}

TEST(UnifiedProxy, HeadAndBodyLimits) {
  RawSink sink;
  UnifiedProxyOptions o;
  o.max_body_bytes = 1000;
  ProxyRun proxy(sink.port(), o);
  const std::string start = "GET /v1/models HTTP/1.1\r\nX-Pad: ";
  const std::size_t limit = 16 * 1024 * 1024;
  {
    // Exactly 16 MiB without a blank line is read on; the client's close dispatches it.
    RawClient c(proxy.port());
    c.send(start + std::string(limit - start.size(), 'a'));
    c.shutdown_write();
    ASSERT_TRUE(sink.wait_ended(0));
    EXPECT_EQ(sink.bytes(0).size(), limit);
  }
  {
    RawClient c(proxy.port());
    c.send(start + std::string(limit + 1 - start.size(), 'a'));
    c.shutdown_write();
    EXPECT_TRUE(c.read_to_end());
    EXPECT_EQ(c.received(), "");
    EXPECT_TRUE(proxy.wait_log("[Proxy] Connection error: Request headers too large"));
  }
  {
    // A declared body over the limit ends the connection before any of it is read.
    RawClient c(proxy.port());
    c.send("POST /v1/x HTTP/1.1\r\nContent-Length: 1001\r\n\r\n");
    EXPECT_TRUE(c.read_to_end());
    EXPECT_EQ(c.received(), "");
    EXPECT_TRUE(proxy.wait_log("[Proxy] Connection error: Request body too large"));
  }
  EXPECT_EQ(sink.connections(), 1u);
}

TEST(UnifiedProxy, AnswersPreflightsBadLinesAndForeignCallersItself) {
  RawSink sink;
  ProxyRun proxy(sink.port());
  const std::string preflight_tail =
      "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nAccess-Control-Allow-Headers: *\r\nContent-Length: 0\r\n"
      "Connection: close\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  } cases[] = {
      {"preflight without Origin", "OPTIONS /anthropic/v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       "HTTP/1.1 204 No Content\r\n" + preflight_tail},
      {"preflight from a loopback page", "OPTIONS /v1/chat/completions HTTP/1.1\r\nOrigin: http://localhost:5173\r\n\r\n",
       "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: http://localhost:5173\r\nVary: Origin\r\n" + preflight_tail},
      {"preflight from our own page", "OPTIONS /anthropic HTTP/1.1\r\nOrigin: vantreel://localhost\r\n\r\n",
       "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: vantreel://localhost\r\nVary: Origin\r\n" + preflight_tail},
      {"one word", "GET\r\n\r\n", std::string(kBadRequest)},
      {"empty first line", "\r\nGET / HTTP/1.1\r\n\r\n", std::string(kBadRequest)},
      {"foreign page", "POST /v1/chat/completions HTTP/1.1\r\nOrigin: https://evil.example\r\n\r\n", std::string(kForbidden)},
      {"foreign preflight", "OPTIONS /anthropic/v1/messages HTTP/1.1\r\nOrigin: http://192.168.1.9\r\n\r\n",
       std::string(kForbidden)},
      {"rebound host", "GET /v1/models HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n", std::string(kForbidden)},
      {"foreign page on the Anthropic route", "POST /anthropic/v1/messages HTTP/1.1\r\nOrigin: null\r\n\r\n{}",
       std::string(kForbidden)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_of(proxy.port(), c.request), c.reply);
  }
  EXPECT_EQ(sink.connections(), 0u);
  EXPECT_TRUE(proxy.log_has("[Proxy] OPTIONS /anthropic/v1/messages → forwarding to :" + std::to_string(sink.port())));

  // A method that is not exactly OPTIONS, and paths that only look Anthropic, are piped.
  for (std::string request : {"options /v1/models HTTP/1.1\r\n\r\n", "POST /Anthropic/v1/messages HTTP/1.1\r\n\r\n",
                              "POST /v1/anthropic HTTP/1.1\r\n\r\n"}) {
    SCOPED_TRACE(request);
    std::size_t i = sink.connections();
    RawClient c(proxy.port());
    c.send(request);
    c.shutdown_write();
    ASSERT_TRUE(sink.wait_ended(i));
    EXPECT_EQ(sink.bytes(i), with_connection_close(request));
  }
}

// Heads that we and llama-server could frame differently are answered 400 and closed, and
// llama-server never sees them; the same head made plain is piped.
TEST(UnifiedProxy, AmbiguousHeadsAreRefusedAndNeverPiped) {
  RawSink sink;
  ProxyRun proxy(sink.port());
  const std::string refused = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  struct Row {
    const char* name;
    std::string head;
  } rows[] = {
      {"a length and chunked coding", "POST /v1/chat/completions HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"chunked coding, then a length", "POST /v1/chat/completions HTTP/1.1\r\ntransfer-encoding: chunked\r\ncontent-length: 5\r\n\r\n"},
      {"a coding that is not chunked beside a length", "POST /v1/chat/completions HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n\r\n"},
      {"two hosts, the good one first", "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n"},
      {"a second host written with a blank before its colon", "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nHOST : evil.example\r\n\r\n"},
      {"a folded line", "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Note: a\r\n b\r\n\r\n"},
      {"a tab-folded line on the Anthropic route", "POST /anthropic/v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n\tContent-Length: 2\r\n\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(answer_of(proxy.port(), row.head + "hello"), refused);
  }
  EXPECT_EQ(sink.connections(), 0u);
  EXPECT_TRUE(proxy.log_has("[Proxy] Refused POST /v1/chat/completions: both Content-Length and Transfer-Encoding"));
  EXPECT_TRUE(proxy.log_has("[Proxy] Refused GET /v1/models: more than one Host header"));
  EXPECT_TRUE(proxy.log_has("[Proxy] Refused GET /v1/models: a folded header line"));

  const std::string plain = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}";
  RawClient c(proxy.port());
  c.send(plain);
  c.shutdown_write();
  ASSERT_TRUE(sink.wait_ended(0));
  EXPECT_EQ(sink.bytes(0), with_connection_close(plain));
}

TEST(UnifiedProxy, EmptyConnectionGetsNothingAndLogsNothing) {
  RawSink sink;
  ProxyRun proxy(sink.port());
  EXPECT_EQ(answer_of(proxy.port(), ""), "");
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(proxy.log_has("Connection error"));
  EXPECT_EQ(sink.connections(), 0u);
}

// A piped request asks llama-server to close after its answer, and the connection ends with it:
// the client's next request comes on a new connection and is routed again.
TEST(UnifiedProxy, APipedConnectionEndsWithItsAnswer) {
  ScriptedHttpServer llama;
  llama.set_fallback([](const auto& req) { return ScriptedReply::text(200, "seen " + req.target); });
  ProxyRun proxy(llama.port());
  {
    RawClient c(proxy.port());
    c.send("GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n");
    ASSERT_TRUE(c.read_to_end());
    EXPECT_NE(c.received().find("seen /v1/models"), std::string::npos) << c.received();
    auto requests = llama.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Connection"), "close");
  }

  // A foreign page's request sent right behind the first is stopped at its head.
  RawClient c(proxy.port());
  c.send("GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
         "POST /v1/chat/completions HTTP/1.1\r\nOrigin: https://evil.example\r\nContent-Length: 2\r\n\r\n{}");
  EXPECT_TRUE(c.read_to_end());
  EXPECT_TRUE(ProxyRun::wait_until([&] { return llama.request_count() >= 2; }));
  EXPECT_EQ(llama.request_count(), 2u);
  EXPECT_TRUE(proxy.wait_log("[Proxy] Connection error: Refused a later request on a piped connection (Origin https://evil.example, Host -)"));
}

// Nothing listens where llama-server should (it ended; the proxy ends with it soon): the client
// learns why, with the cause the server's end left.
TEST(UnifiedProxy, AbsentUpstreamIsA503NamingTheCause) {
  std::uint16_t nobody = vantreel::testing::closed_loopback_port();
  auto run = std::make_shared<ServerRun>();
  UnifiedProxyOptions o;
  o.server = run;
  ProxyRun proxy(nobody, o);
  auto answer = answer_of(proxy.port(), "GET /v1/models HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << answer;
  EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("llama-server cannot be reached: Connection refused"), std::string::npos) << answer;
  run->report_end("signal: 9");
  answer = answer_of(proxy.port(), "GET /v1/models HTTP/1.1\r\n\r\n");
  EXPECT_NE(answer.find(R"({"error":{"code":503,"message":"llama-server has ended (signal: 9); start the server again","type":"unavailable_error"}})"),
            std::string::npos)
      << answer;
}

// The piped request carries llama-server's key in place of the client's; the answer's head says
// the connection closes, whatever llama-server wrote there.
TEST(UnifiedProxy, PipedHeadsCarryTheKeyAndTheClose) {
  ScriptedHttpServer llama;
  llama.set_fallback([](const auto&) { return ScriptedReply::text(200, "fine").with_header("Connection", "keep-alive"); });
  UnifiedProxyOptions o;
  o.upstream_key = "k3y";
  ProxyRun proxy(llama.port(), o);
  RawClient c(proxy.port());
  c.send("GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer client-key\r\n\r\n");
  ASSERT_TRUE(c.read_to_end());
  auto requests = llama.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer k3y");
  std::string head = c.received().substr(0, c.received().find("\r\n\r\n") + 4);
  EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("keep-alive"), std::string::npos) << head;
}

TEST(UnifiedProxy, PortTakenIsReportedToTheFrontEnd) {
  RawSink taken;  // listens on a loopback port of its own
  vantreel::testing::LogCapture log;
  auto [tx, rx] = make_watch_channel(false);
  std::vector<std::string> events;
  std::size_t log_lines = server_state().state.logs.size();
  Runtime rt(1, 1);
  UnifiedProxyOptions o;
  o.start_delay = 0ms;
  auto done = boost::asio::co_spawn(
      rt.executor(),
      unified_proxy_task([&](std::string_view, std::string payload) { events.push_back(nlohmann::json::parse(payload).get<std::string>()); },
                         taken.port(), 1, rx, o),
      boost::asio::use_future);
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  // "Address already in use" (Windows words the same error its own way).
  std::string error = fmt::format("Failed to bind proxy on 127.0.0.1:{}: {}", taken.port(),
                                  boost::asio::error::make_error_code(boost::asio::error::address_in_use).message());
  EXPECT_EQ(events, std::vector<std::string>{"[ERROR] Proxy failed to start: " + error});
  EXPECT_TRUE(log.contains("[LocalLLM] Proxy error: " + error));
  EXPECT_EQ(server_state().state.logs.size(), log_lines);
}

TEST(UnifiedProxy, StopsOnTrueAndOnADroppedSenderWithoutSpinning) {
  RawSink sink;
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "sender dropped" : "true sent");
    ProxyRun proxy(sink.port());
    // A connection accepted before the stop goes on after it.
    RawClient early(proxy.port());
    early.send("GET /v1/models HTTP/1.1\r\n\r\n");
    std::size_t i = sink.connections();
    ASSERT_TRUE(sink.wait_bytes(i, 1));

    timespec a{}, b{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    if (drop) proxy.drop_sender();
    else proxy.stop();
    ASSERT_TRUE(proxy.wait_log("[LocalLLM] Proxy stopped cleanly"));
    EXPECT_TRUE(proxy.log_has(drop ? "[Proxy] Shutdown channel closed, stopping proxy" : "[Proxy] Shutdown received, stopping proxy"));
    std::this_thread::sleep_for(200ms);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    double cpu_ms = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
    EXPECT_LT(cpu_ms, 100.0) << "the proxy kept a processor busy after its channel closed";

    EXPECT_FALSE(vantreel::testing::loopback_port_accepts(proxy.port()));
    early.send("more");
    early.shutdown_write();
    ASSERT_TRUE(sink.wait_ended(i));
    EXPECT_EQ(sink.bytes(i), "GET /v1/models HTTP/1.1\r\nConnection: close\r\n\r\nmore");
  }
}

TEST(UnifiedProxy, StopDuringTheStartWaitStillBindsThenStops) {
  RawSink sink;
  std::promise<void> release;
  auto released = release.get_future().share();
  UnifiedProxyOptions o;
  // The start wait blocks until the test lets it go (on a blocking thread, so the loop stays free).
  o.sleep = [released](std::chrono::milliseconds) -> Awaitable<void> {
    released.wait();
    co_return;
  };
  ProxyRun proxy(sink.port(), o, /*wait_listening=*/false);
  proxy.stop();
  release.set_value();
  ASSERT_TRUE(proxy.wait_log("[LocalLLM] Proxy stopped cleanly"));
  EXPECT_TRUE(proxy.log_has("[Proxy] Unified proxy bound to port " + std::to_string(proxy.port())));
  EXPECT_EQ(proxy.events().size(), 3u);
  EXPECT_FALSE(vantreel::testing::loopback_port_accepts(proxy.port()));
}

TEST(UnifiedProxy, SlowHeadsAndIdlePipesAreClosed) {
  RawSink sink;
  UnifiedProxyOptions o;
  o.head_timeout = 100ms;
  o.idle_pipe_timeout = 150ms;
  ProxyRun proxy(sink.port(), o);
  {
    RawClient slow(proxy.port());
    slow.send("GET /v1/models HTTP/1.1\r\n");
    EXPECT_TRUE(slow.read_to_end(2s));
    EXPECT_TRUE(proxy.wait_log("[Proxy] Connection error: Request head timed out"));
  }
  {
    RawClient piped(proxy.port());
    piped.send("GET /v1/models HTTP/1.1\r\n\r\n");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(piped.read_to_end(2s));  // the sink never answers: the idle pipe is closed
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
  }
}

TEST(UnifiedProxy, ConnectionsPastTheCapAreClosedAtOnce) {
  RawSink sink;
  UnifiedProxyOptions o;
  o.max_connections = 3;
  ProxyRun proxy(sink.port(), o);
  std::vector<std::unique_ptr<RawClient>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<RawClient>(proxy.port()));
    open.back()->send("GET /v1/models HTTP/1.1\r\n\r\n");  // piped, then quiet
  }
  ASSERT_TRUE(ProxyRun::wait_until([&] { return sink.connections() == 3; }));
  RawClient extra(proxy.port());
  EXPECT_TRUE(extra.read_to_end(2s));
  EXPECT_TRUE(proxy.wait_log("[Proxy] Connection limit of 3 reached"));
  open.clear();  // their slots come free again
  ASSERT_TRUE(ProxyRun::wait_until([&] {
    RawClient again(proxy.port());
    again.send("GET /again HTTP/1.1\r\n\r\n");
    again.shutdown_write();
    return again.read_to_end(1s) && sink.connections() > 3;
  }));
}

// A thousand sockets that never finish their heads cannot lock the proxy: at the waiting heads'
// cap the oldest is dropped, and a prompt client is served at once, again and again.
TEST(UnifiedProxy, PromptClientsAreServedThroughASlowFlood) {
  RawSink sink;
  ProxyRun proxy(sink.port());  // the shipped limits
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 1000; ++i) {
    flood.push_back(std::make_unique<RawClient>(proxy.port()));
    flood.back()->send("GET /v1/models HTTP/1.1\r\nX-Slow: ");
  }
  ASSERT_TRUE(proxy.wait_log("[Proxy] Connection error: Request head dropped"));
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    RawClient prompt(proxy.port());
    prompt.send("OPTIONS /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE(prompt.read_to_end(5s));
    EXPECT_TRUE(prompt.received().starts_with("HTTP/1.1 204 No Content\r\n")) << prompt.received();
    flood.push_back(std::make_unique<RawClient>(proxy.port()));  // the flood goes on meanwhile
    flood.back()->send("GET / HTTP/1.1\r\n");
  }
}

}  // namespace
}  // namespace vantreel::services::local_llm
