#include "services/local_llm/anthropic_route.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

#include "services/local_llm/proxy_fixture.hpp"
#include "support/anthropic_events.hpp"
#include "support/llm_streams.hpp"
#include "support/raw_socket.hpp"
#include "support/scripted_http_server.hpp"
#include "utils/platform/process.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::local_llm {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ProxyRun;
using vantreel::testing::expect_well_formed;
using vantreel::testing::parse_events;
using vantreel::testing::RawClient;
using vantreel::testing::ScriptedHttpServer;
using vantreel::testing::ScriptedReply;
using vantreel::testing::text_of;
namespace llm = vantreel::testing::llm;

const json kAsk = {{"model", "local"}, {"max_tokens", 32}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}};

std::string messages_request(const json& body, std::string headers = "") {
  std::string text = body.dump();
  return "POST /anthropic/v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + headers +
         "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

struct Answer {
  std::string head;
  std::string body;
};

Answer ask(std::uint16_t port, const json& body, std::string headers = "") {
  RawClient c(port);
  c.send(messages_request(body, std::move(headers)));
  c.read_to_end();
  const std::string& r = c.received();
  std::size_t end = r.find("\r\n\r\n");
  if (end == std::string::npos) return {r, ""};
  return {r.substr(0, end + 4), r.substr(end + 4)};
}

json streamed(json body) {
  body["stream"] = true;
  return body;
}

std::string json_head(std::string_view status, std::size_t length, std::string_view origin = "") {
  std::string h = fmt::format("HTTP/1.1 {}\r\nContent-Type: application/json\r\n", status);
  if (!origin.empty()) h += fmt::format("Access-Control-Allow-Origin: {}\r\nVary: Origin\r\n", origin);
  return h + fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", length);
}

const std::string kSseHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";

TEST(AnthropicRoute, WholeAnswerInTheAnthropicForm) {
  ScriptedHttpServer llama;
  llama.enqueue(ScriptedReply::json(
      200, R"({"model":"qwen","choices":[{"message":{"content":"Grüße"},"finish_reason":"length"}],"usage":{"prompt_tokens":3,"completion_tokens":4}})"));
  ProxyRun proxy(llama.port());
  json body = kAsk;
  body["stream"] = "true";  // a string is not the flag
  auto a = ask(proxy.port(), body, "Origin: http://localhost:3000\r\n");
  EXPECT_EQ(a.head, json_head("200 OK", a.body.size(), "http://localhost:3000"));
  json m = json::parse(a.body);
  EXPECT_EQ(m["content"], json::parse(R"([{"type":"text","text":"Grüße"}])"));
  EXPECT_EQ(m["stop_reason"], "max_tokens");
  EXPECT_EQ(m["usage"], json({{"input_tokens", 3}, {"output_tokens", 4}}));

  auto sent = llama.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/chat/completions");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  json chat = json::parse(sent.body);
  EXPECT_EQ(chat["stream"], false);
  EXPECT_EQ(chat["messages"], json::parse(R"([{"role":"user","content":"hi"}])"));
  EXPECT_TRUE(proxy.log_has("[Proxy] Anthropic→OpenAI: 1 messages, stream=false"));
  EXPECT_TRUE(proxy.log_has("[Proxy] llama-server HTTP 200 OK"));
}

// llama-server's refusal of a prompt over its context is the client's invalid request, in JSON
// for a streamed request too; another 400 stays the upstream failure it was.
TEST(AnthropicRoute, APromptOverTheContextIsAnInvalidRequest) {
  const std::string overflow =
      R"({"error":{"code":400,"message":"request (300 tokens) exceeds the available context size (256 tokens), try increasing it",)"
      R"("type":"exceed_context_size_error","n_prompt_tokens":300,"n_ctx":256}})";
  const std::string expected =
      json({{"type", "error"},
            {"error", {{"type", "invalid_request_error"},
                       {"message", "prompt is too long: 300 tokens > 256 maximum (the context size of the local model; "
                                   "start the server with a larger context size)"}}}})
          .dump();
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streamed" : "whole");
    ScriptedHttpServer llama;
    llama.enqueue(ScriptedReply::json(400, overflow));
    llama.enqueue(ScriptedReply::json(400, R"({"error":{"code":400,"message":"bad","type":"invalid_request_error"}})"));
    ProxyRun proxy(llama.port());
    auto a = ask(proxy.port(), stream ? streamed(kAsk) : kAsk);
    EXPECT_EQ(a.head, json_head("400 Bad Request", a.body.size()));
    EXPECT_EQ(json::parse(a.body), json::parse(expected));
    auto other = ask(proxy.port(), kAsk);
    EXPECT_TRUE(other.head.starts_with("HTTP/1.1 502 Bad Gateway")) << other.head;
  }
}

TEST(AnthropicRoute, LoadingRetriesWaitOnTheInjectedClock) {
  struct Case {
    const char* name;
    int statuses_503;
    bool stream;
    std::vector<std::chrono::milliseconds> waits;
  } cases[] = {
      {"two 503 then an answer", 2, false, {1s, 2s}},
      {"six 503, whole", 6, false, {1s, 2s, 4s, 8s, 16s}},
      {"six 503, streamed", 6, true, {1s, 2s, 4s, 8s, 16s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer llama;
    for (int i = 0; i < c.statuses_503; ++i) llama.enqueue(ScriptedReply::json(503, R"({"error":"loading model"})"));
    llama.enqueue(ScriptedReply::json(200, R"({"choices":[{"message":{"content":"ready"}}]})"));
    ProxyRun proxy(llama.port());
    auto a = ask(proxy.port(), c.stream ? streamed(kAsk) : kAsk);
    EXPECT_EQ(proxy.waits(), c.waits);
    EXPECT_TRUE(proxy.log_has("[Proxy] llama-server 503 (model likely still loading), retry 1/5 after 1s"));
    if (c.statuses_503 == 2) {
      EXPECT_TRUE(proxy.log_has("[Proxy] llama-server HTTP 200 OK (after 2 loading retries)"));
      EXPECT_EQ(json::parse(a.body)["content"][0]["text"], "ready");
      continue;
    }
    EXPECT_EQ(llama.request_count(), 6u);
    EXPECT_TRUE(proxy.log_has("[Proxy] llama-server 503 (model likely still loading), retry 5/5 after 16s"));
    EXPECT_TRUE(proxy.log_has("[Proxy] llama-server HTTP 503 Service Unavailable (after 5 loading retries)"));
    const std::string message = R"(Upstream llama-server returned 503 Service Unavailable: {"error":"loading model"})";
    if (c.stream) {
      // Shown by the client as a failure, not as answer text.
      EXPECT_EQ(a.head, kSseHead);
      auto events = parse_events(a.body);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].name, "error");
      EXPECT_EQ(events[0].data, json({{"type", "error"}, {"error", {{"type", "api_error"}, {"message", message}}}}));
    } else {
      EXPECT_EQ(a.head, json_head("502 Bad Gateway", a.body.size()));
      EXPECT_EQ(a.body, json({{"error", {{"message", message}, {"type", "api_error"}}}, {"type", "error"}}).dump());
    }
  }
}

TEST(AnthropicRoute, UpstreamFailuresAreNeverAnswers) {
  std::string long_text;
  for (int i = 0; i < 3000; ++i) long_text += "é";
  std::string first_1024;
  for (int i = 0; i < 1024; ++i) first_1024 += "é";
  struct Case {
    const char* name;
    ScriptedReply reply;
    std::string message;
  } cases[] = {
      {"a long error body is cut to 1024 characters", ScriptedReply::text(400, long_text),
       "Upstream llama-server returned 400 Bad Request: " + first_1024},
      {"an unknown status", ScriptedReply::text(599, "odd"), "Upstream llama-server returned 599 <unknown status code>: odd"},
      {"a 200 that is not JSON", ScriptedReply::text(200, "<html>"),
       "Upstream llama-server answer unusable: the answer is not JSON"},
      {"a 200 cut short", ScriptedReply::cut(R"({"choices":[{"message":{"content":"partial"}}]})", 10, "application/json"),
       "Upstream llama-server answer unusable: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer llama;
    llama.enqueue(c.reply);
    ProxyRun proxy(llama.port());
    auto a = ask(proxy.port(), kAsk);
    EXPECT_EQ(a.head, json_head("502 Bad Gateway", a.body.size()));
    std::string got = json::parse(a.body)["error"]["message"];
    EXPECT_TRUE(got.starts_with(c.message)) << got;
    if (c.reply.status == 400) {
      EXPECT_EQ(got, c.message);
      EXPECT_TRUE(proxy.log_has("[Proxy] llama-server returned 400 Bad Request: " + long_text));
    }
  }
}

// A tool call from llama-server whose arguments nest deeper than the limit, whole or streamed:
// the client is answered with a failure, never with the call and an empty input; the proxy
// serves the next request as ever.
TEST(AnthropicRoute, ToolArgumentsNestedTooDeepAreAFailureNeverAnEmptyInput) {
  ScriptedHttpServer llama;
  ProxyRun proxy(llama.port());
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  for (std::size_t depth : {1'000u, 100'000u, 1'000'000u}) {
    SCOPED_TRACE(depth);
    const std::string arguments = R"({"path":"a.txt","deep":)" + nested(depth) + "}";
    json call = {{"id", "c1"}, {"type", "function"}, {"function", {{"name", "read"}, {"arguments", arguments}}}};
    json whole = {{"choices", {{{"message", {{"content", nullptr}, {"tool_calls", {call}}}}, {"finish_reason", "tool_calls"}}}}};
    llama.enqueue(ScriptedReply::json(200, whole.dump()));
    auto a = ask(proxy.port(), kAsk);
    EXPECT_EQ(a.head, json_head("502 Bad Gateway", a.body.size()));
    EXPECT_EQ(json::parse(a.body)["error"]["message"],
              "Upstream llama-server answer unusable: a tool call's arguments nest deeper than 256 levels");

    call["index"] = 0;
    // Split where the reads may cut it: the depth is followed across the pieces.
    json first = call, rest = {{"index", 0}, {"function", {{"arguments", arguments.substr(arguments.size() / 2)}}}};
    first["function"]["arguments"] = arguments.substr(0, arguments.size() / 2);
    llama.enqueue(ScriptedReply::sse({llm::chat_chunk({{"content", "Reading."}}), llm::chat_chunk({{"tool_calls", {first}}}),
                                      llm::chat_chunk({{"tool_calls", {rest}}}), llm::chat_chunk(json::object(), "tool_calls"),
                                      vantreel::testing::sse_data("[DONE]")}));
    auto s = ask(proxy.port(), streamed(kAsk));
    auto events = parse_events(s.body);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(text_of(events), "Reading.");
    EXPECT_EQ(events.back().name, "error");
    EXPECT_EQ(events.back().data["error"]["message"], "Upstream tool call arguments nest deeper than 256 levels");
    for (const auto& e : events) EXPECT_NE(e.name, "message_stop");
    EXPECT_EQ(s.body.find("[[[["), std::string::npos) << "a piece past the limit reached the client";
  }
  llama.enqueue(ScriptedReply::json(200, R"({"choices":[{"message":{"content":"fine"},"finish_reason":"stop"}]})"));
  auto after = ask(proxy.port(), kAsk);
  EXPECT_EQ(json::parse(after.body)["content"][0]["text"], "fine");
}

TEST(AnthropicRoute, StreamsTextAndToolCallsAsAnthropicEvents) {
  ScriptedHttpServer llama;
  auto chunks = llm::chat_stream({"Hallo ", "Welt"}, {{"c1", "read", {{"path", "a.txt"}}}, {"c2", "read", {{"path", "b.txt"}}}});
  llama.enqueue(ScriptedReply::sse(chunks, 2ms));
  ProxyRun proxy(llama.port());
  auto a = ask(proxy.port(), streamed(kAsk), "Origin: vantreel://localhost\r\n");
  EXPECT_EQ(a.head, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n"
                    "Access-Control-Allow-Origin: vantreel://localhost\r\nVary: Origin\r\n\r\n");
  auto events = parse_events(a.body);
  expect_well_formed(events);
  EXPECT_EQ(text_of(events), "Hallo Welt");
  EXPECT_EQ(events.back().name, "message_stop");
  EXPECT_EQ(events[events.size() - 2].data["delta"]["stop_reason"], "tool_use");
  EXPECT_EQ(json::parse(llama.requests().at(0).body)["stream"], true);
}

TEST(AnthropicRoute, BrokenUpstreamStreamEndsWithAnError) {
  ScriptedHttpServer llama;
  auto reply = ScriptedReply::sse({llm::chat_chunk({{"content", "so far"}})});
  reply.end = ScriptedReply::End::Cut;
  llama.enqueue(reply);
  ProxyRun proxy(llama.port());
  auto a = ask(proxy.port(), streamed(kAsk));
  auto events = parse_events(a.body);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(text_of(events), "so far");
  EXPECT_EQ(events.back().name, "error");
  for (const auto& e : events) EXPECT_NE(e.name, "message_stop");
  EXPECT_TRUE(proxy.log_has("[Proxy] Stream error: "));
}

TEST(AnthropicRoute, ClientGoneMidStreamDropsTheUpstreamAnswer) {
  ScriptedHttpServer llama;
  std::vector<std::string> chunks;
  for (int i = 0; i < 200; ++i) chunks.push_back(llm::chat_chunk({{"content", "x"}}));
  auto reply = ScriptedReply::sse(chunks, 10ms);
  reply.end = ScriptedReply::End::Hang;
  llama.enqueue(reply);
  ProxyRun proxy(llama.port());
  {
    RawClient c(proxy.port());
    c.send(messages_request(streamed(kAsk)));
    ASSERT_TRUE(c.read_until("text_delta"));
  }
  EXPECT_TRUE(llama.wait_for_client_disconnects(1, 5s));
  llama.release_hangs();
}

// Nothing listens where llama-server should: the client learns why instead of meeting a closed
// connection, and an ended server is named as the cause.
TEST(AnthropicRoute, AbsentUpstreamIsA503NamingTheCause) {
  ProxyRun proxy(vantreel::testing::closed_loopback_port());
  auto a = ask(proxy.port(), kAsk);
  EXPECT_TRUE(a.head.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << a.head;
  EXPECT_NE(a.head.find("Connection: close\r\n"), std::string::npos) << a.head;
  EXPECT_NE(a.body.find("llama-server cannot be reached: Request to llama-server: Connection refused"), std::string::npos) << a.body;

  auto ended = std::make_shared<ServerRun>();
  ended->report_end("exit status: 3");
  UnifiedProxyOptions o;
  o.server = ended;
  ProxyRun after_end(vantreel::testing::closed_loopback_port(), o);
  a = ask(after_end.port(), kAsk);
  EXPECT_TRUE(a.head.starts_with("HTTP/1.1 503 ")) << a.head;
  EXPECT_NE(a.body.find("llama-server has ended (exit status: 3); start the server again"), std::string::npos) << a.body;
}

TEST(AnthropicRoute, OfficialSdksThroughTheProxy) {
  VANTREEL_POSIX_ONLY("the node SDK peers");
  ScriptedHttpServer llama;
  // Streamed: text with a four-byte character split between two reads, then two tool calls.
  std::string split = llm::chat_chunk({{"content", "Grüße 😀!"}});
  std::size_t cut = split.find("😀") + 2;
  auto chunks = llm::chat_stream({"Hallo "}, {{"call_1", "read", {{"path", "a.txt"}}}, {"call_2", "read", {{"path", "b.txt"}}}});
  chunks.insert(chunks.begin() + 2, {split.substr(0, cut), split.substr(cut)});
  llama.enqueue(ScriptedReply::sse(chunks, 3ms));
  // Whole: the model is loading twice, then answers with two tool calls.
  llama.enqueue(ScriptedReply::json(503, "{}"));
  llama.enqueue(ScriptedReply::json(503, "{}"));
  llama.enqueue(ScriptedReply::json(200, json({{"choices", {{{"finish_reason", "tool_calls"},
                                                            {"message", {{"content", "Lese."},
                                                                         {"tool_calls", {{{"id", "call_3"}, {"type", "function"}, {"function", {{"name", "read"}, {"arguments", "{\"path\":\"c\"}"}}}},
                                                                                         {{"id", "call_4"}, {"type", "function"}, {"function", {{"name", "read"}, {"arguments", "{\"path\":\"d\"}"}}}}}}}}}}}})
                                                 .dump()));
  // The OpenAI client goes through the pipe to llama-server's own route.
  llama.enqueue(ScriptedReply::sse(llm::chat_stream({"Hi ", "there"}), 2ms));
  ProxyRun proxy(llama.port());

  std::vector<std::string> args = {(std::filesystem::path(VANTREEL_PEERS_DIR) / "local_proxy_clients.mjs").string(),
                                   std::to_string(proxy.port()), "anthropic-stream", "anthropic-whole", "openai-stream"};
  vantreel::platform::SpawnOptions node{.program = "node", .args = args, .cwd = std::filesystem::path(VANTREEL_PEERS_DIR)};
  node.env_remove = {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "ANTHROPIC_BASE_URL", "OPENAI_BASE_URL"};
  auto out = vantreel::platform::run_process(node, vantreel::platform::RunLimits{.timeout = 60s});
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->status.success()) << out->stderr_data;
  std::istringstream lines(out->stdout_data);
  std::string line;
  auto next = [&] {
    EXPECT_TRUE(std::getline(lines, line));
    json parsed = json::parse(line);
    parsed.erase("usage");  // the stand-in reports none
    return parsed;
  };
  json tools_ab = json::parse(R"([{"id":"call_1","name":"read","input":{"path":"a.txt"}},{"id":"call_2","name":"read","input":{"path":"b.txt"}}])");
  EXPECT_EQ(next(), json({{"ok", true}, {"text", "Hallo Grüße 😀!"}, {"tool_calls", tools_ab}, {"stop_reason", "tool_use"}}));
  json tools_cd = json::parse(R"([{"id":"call_3","name":"read","input":{"path":"c"}},{"id":"call_4","name":"read","input":{"path":"d"}}])");
  EXPECT_EQ(next(), json({{"ok", true}, {"text", "Lese."}, {"tool_calls", tools_cd}, {"stop_reason", "tool_use"}}));
  EXPECT_EQ(next(), json({{"ok", true}, {"text", "Hi there"}, {"tool_calls", json::array()}, {"stop_reason", "stop"}}));
  EXPECT_EQ(proxy.waits(), (std::vector<std::chrono::milliseconds>{1s, 2s}));
  auto sent = llama.requests();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(json::parse(sent[0].body)["tools"][0]["function"]["name"], "read");
  EXPECT_EQ(sent[4].target, "/v1/chat/completions");
}

}  // namespace
}  // namespace vantreel::services::local_llm
