#include "services/codex_proxy/server/responses_route.hpp"

#include "proxy_fixture.hpp"
#include "support/closed_port.hpp"
#include "support/log_capture.hpp"

#include <algorithm>

namespace vantreel::services::codex_proxy::server::test {
namespace {

using vantreel::testing::ScriptedReply;
using vantreel::testing::sse_data;
using vantreel::testing::sse_event;
using namespace std::chrono_literals;

using ResponsesRouteTest = ProxyFixture;

std::string delta(const std::string& json_delta, const char* finish = nullptr) {
  std::string f = finish ? std::string("\"") + finish + "\"" : "null";
  return sse_data(R"({"id":"c1","choices":[{"index":0,"delta":)" + json_delta + R"(,"finish_reason":)" + f + "}]}");
}

TEST_F(ResponsesRouteTest, ConvertedStreamGoesUpstreamAsChatAndComesBackAsResponsesEvents) {
  write_relay(relay());
  upstream.enqueue(ScriptedReply::sse({delta(R"({"reasoning_content":"think"})"), delta(R"({"content":"Hel"})"),
                                       delta(R"({"content":"lo"})", "stop"), "data: [DONE]\n\n"}));
  vantreel::testing::LogCapture logs;
  auto reply = post(Json{{"model", "gpt-5.5"}, {"input", "hi"}, {"instructions", "be brief"}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(reply.header("Cache-Control"), "no-cache");
  auto types = event_types(reply.body);
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 3),
            (std::vector<std::string>{"response.queued", "response.created", "response.in_progress"}));
  EXPECT_EQ(types.back(), "response.completed");
  auto done = event_data(reply.body).back()["response"];
  EXPECT_EQ(done["model"], "gpt-5.5");  // the client's name stays in what Codex sees

  auto sent = upstream.requests().at(0);
  EXPECT_EQ(sent.path(), "/v1/chat/completions");
  EXPECT_EQ(sent.header("Authorization"), std::string("Bearer ") + kRelayKey);
  EXPECT_EQ(sent.header("Accept"), "text/event-stream");
  EXPECT_EQ(sent.header("User-Agent"), "codex_cli_rs/0.177.3");
  auto chat = nlohmann::json::parse(sent.body);
  EXPECT_EQ(chat["model"], "real-model");
  EXPECT_EQ(chat["stream"], true);
  EXPECT_EQ(chat["messages"][0], (nlohmann::json{{"role", "system"}, {"content", "be brief"}}));
  EXPECT_TRUE(logs.contains("[CodexProxy] Model ID rewrite: gpt-5.5 → real-model"));
}

// A provider that refuses "stream_options" and also wants reasoning back on tool-call turns: each
// remedy once, in turn, on the first turn (three requests); later turns go out mended and cost one.
TEST_F(ResponsesRouteTest, EachRemedyIsAppliedOnceAndRememberedForTheProvider) {
  write_relay(relay());
  const Json tool_turn = Json{{"model", "gpt-5.5"},
                              {"input", Json::array({Json{{"type", "function_call"}, {"call_id", "call_1"}, {"name", "shell"}, {"arguments", "{}"}},
                                                     Json{{"type", "function_call_output"}, {"call_id", "call_1"}, {"output", "ok"}}})}};
  upstream.enqueue(ScriptedReply::json(400, R"({"error":{"message":"Extra parameters ['stream_options'] are not allowed"}})"));
  upstream.enqueue(ScriptedReply::json(
      400, R"({"error":{"message":"The `reasoning_content` in the thinking mode must be passed back to the API."}})"));
  upstream.enqueue(ScriptedReply::sse({delta(R"({"content":"ok"})", "stop"), "data: [DONE]\n\n"}));
  auto reply = post(tool_turn);
  EXPECT_EQ(event_types(reply.body).back(), "response.completed");
  ASSERT_EQ(upstream.request_count(), 3u);
  auto sent = [&](std::size_t i) { return nlohmann::json::parse(upstream.requests()[i].body); };
  EXPECT_TRUE(sent(0).contains("stream_options"));
  EXPECT_FALSE(sent(1).contains("stream_options"));
  EXPECT_FALSE(sent(1)["messages"][0].contains("reasoning_content"));
  EXPECT_FALSE(sent(2).contains("stream_options"));
  EXPECT_EQ(sent(2)["messages"][0]["reasoning_content"], "(earlier reasoning is not available)");

  // The next turn goes out mended at once: one request.
  upstream.enqueue(ScriptedReply::sse({delta(R"({"content":"again"})", "stop"), "data: [DONE]\n\n"}));
  auto next = post(tool_turn);
  EXPECT_EQ(event_types(next.body).back(), "response.completed");
  ASSERT_EQ(upstream.request_count(), 4u);
  EXPECT_FALSE(sent(3).contains("stream_options"));
  EXPECT_EQ(sent(3)["messages"][0]["reasoning_content"], "(earlier reasoning is not available)");

  // A refusal no remedy answers (the same one after its remedy) is the answer.
  const auto effort = ScriptedReply::json(400, R"({"error":{"message":"Unsupported parameter: reasoning_effort"}})");
  upstream.enqueue(effort);
  upstream.enqueue(effort);
  auto refused = post(Json{{"model", "gpt-5.5"}, {"input", "hi"}, {"reasoning", {{"effort", "low"}}}});
  EXPECT_EQ(event_types(refused.body).back(), "response.failed");
  EXPECT_EQ(upstream.request_count(), 6u);
}

// A rate limit or an overload whose head names a wait: Codex is told to try again in that many
// seconds (Retry-After in seconds or as a date, else x-ratelimit-reset-*).
TEST_F(ResponsesRouteTest, TheWaitAProviderAsksForReachesCodex) {
  write_relay(relay());
  struct Case {
    int status;
    vantreel::testing::HttpHeaders headers;
    const char* body;
    const char* message;
  };
  const char* plain = R"({"error":{"message":"Slow down"}})";
  const std::vector<Case> cases = {
      {429, {{"Retry-After", "8"}}, plain, "Slow down. Please try again in 8 seconds."},
      {503, {{"Retry-After", "3"}}, plain, "Slow down. Please try again in 3 seconds."},
      {429, {{"x-ratelimit-reset-requests", "2s"}, {"X-RateLimit-Reset-Tokens", "6m0s"}},
       R"({"error":{"message":"Slow down","type":"requests","code":"rate_limit_exceeded"}})",
       "Slow down. Please try again in 360 seconds."},
      {503, {{"Retry-After", "5"}}, R"({"error":{"message":"Overloaded","code":"server_overloaded"}})",
       "Overloaded. Please try again in 5 seconds."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto refusal = ScriptedReply::json(c.status, c.body);
    for (const auto& h : c.headers) refusal.headers.push_back(h);
    upstream.enqueue(refusal);
    auto reply = post(Json{{"model", "gpt-5.5"}, {"input", "hi"}});
    auto failed = event_data(reply.body).back()["response"];
    EXPECT_EQ(failed["error"]["code"], "rate_limit_exceeded");
    EXPECT_EQ(failed["error"]["message"], c.message);
  }
}

TEST_F(ResponsesRouteTest, WholeAnswersAndTheirFailures) {
  write_relay(relay());
  const std::string completion =
      R"({"id":"c","choices":[{"index":0,"message":{"role":"assistant","content":"done"},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":1}})";
  struct Case {
    const char* name;
    ScriptedReply reply;
    int status;
    const char* code;  // nullptr: success
  } cases[] = {
      {"ok", ScriptedReply::json(200, completion), 200, nullptr},
      {"429", ScriptedReply::json(429, R"({"error":{"message":"slow down","type":"requests"}})"), 429,
       "rate_limit_exceeded"},
      {"500", ScriptedReply::json(500, R"({"error":{"message":"boom","code":"internal"}})"), 500, "internal"},
      {"304 becomes 502", ScriptedReply::text(304, ""), 502, "upstream_304"},
      {"not JSON", ScriptedReply::text(200, "<html>oops</html>", "text/html"), 502, "upstream_invalid_json"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    upstream.enqueue(c.reply);
    auto reply = post(Json{{"model", "gpt-5.5"}, {"input", "hi"}, {"stream", false}});
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    auto body = nlohmann::json::parse(reply.body);
    if (!c.code) {
      EXPECT_EQ(body["status"], "completed");
      EXPECT_EQ(body["output"][0]["content"][0]["text"], "done");
    } else {
      EXPECT_EQ(body["status"], "failed");
      EXPECT_EQ(body["error"]["code"], c.code);
      EXPECT_EQ(body["id"].get<std::string>().size(), 21u);
    }
    EXPECT_EQ(upstream.requests().back().header("Accept"), "application/json");
  }
}

TEST_F(ResponsesRouteTest, StreamedRequestsGetFailuresAsEventStreams) {
  write_relay(relay());
  upstream.enqueue(ScriptedReply::json(429, R"({"error":{"message":"quota","code":"insufficient_quota"}})"));
  auto reply = post(Json{{"model", "gpt-5.5"}, {"input", "hi"}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(event_types(reply.body),
            (std::vector<std::string>{"response.created", "response.in_progress", "response.failed"}));
  auto failed = event_data(reply.body).back()["response"];
  EXPECT_EQ(failed["error"]["code"], "insufficient_quota");  // money, not pace
  EXPECT_EQ(event_data(reply.body)[0]["response"]["id"], failed["id"]);
}

TEST_F(ResponsesRouteTest, RequestAndRelayProblemsAreAnsweredBeforeAnyUpstream) {
  // Body not JSON: 400 as JSON, even for a client that wants a stream.
  for (const char* body : {"", "{\"input\": [", "not json"}) {
    SCOPED_TRACE(body);
    vantreel::testing::LoopbackRequest r = codex(Json::object());
    r.body = body;
    auto reply = vantreel::testing::loopback_request(port(), r);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(nlohmann::json::parse(reply.body)["error"]["code"], "invalid_json");
  }
  // Relay file missing or incomplete: a failure Codex does not retry, with the check's message.
  struct Case {
    std::optional<nlohmann::json> file;
    const char* message;
  } cases[] = {
      {std::nullopt, "No active model configured in Vantreel. Open Vantreel and select a model."},
      {nlohmann::json{{"baseUrl", ""}, {"apiKey", "k"}}, "Vantreel relay file is missing baseUrl or apiKey — re-apply a model."},
      {nlohmann::json::array({1}), "Vantreel relay file is missing baseUrl or apiKey — re-apply a model."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::filesystem::remove(home.data_dir() / "codex.json");
    if (c.file) write_relay(*c.file);
    auto whole = post(Json{{"input", "hi"}, {"stream", false}});
    EXPECT_EQ(whole.status, 503);
    auto body = nlohmann::json::parse(whole.body);
    EXPECT_EQ(body["error"]["code"], "invalid_prompt");
    EXPECT_EQ(body["error"]["message"], c.message);
    auto streamed = post(Json{{"input", "hi"}, {"stream", "yes"}});  // not a boolean: a stream
    EXPECT_EQ(streamed.status, 200);
    EXPECT_EQ(event_data(streamed.body).back()["response"]["error"]["message"], c.message);
  }
  EXPECT_EQ(upstream.request_count(), 0u);
}

TEST_F(ResponsesRouteTest, AProviderQuotingTheKeyNeverPutsItInTheLog) {
  write_relay(relay());
  upstream.enqueue(ScriptedReply::json(
      401, std::string(R"({"error":{"message":"Incorrect API key provided: )") + kRelayKey + R"("}})"));
  vantreel::testing::LogCapture logs;
  auto reply = post(Json{{"input", "hi"}, {"stream", false}});
  EXPECT_EQ(reply.status, 401);
  bool logged = false;
  for (const auto& m : logs.messages()) {
    EXPECT_EQ(m.find(kRelayKey), std::string::npos) << m;
    logged = logged || m.starts_with("[CodexProxy] Upstream 401: ");
  }
  EXPECT_TRUE(logged);
}

TEST_F(ResponsesRouteTest, TracedRequestsLeaveTheirRecordsMasked) {
  server->stop();
  ProxyOptions traced = short_limits();
  traced.trace = true;
  start(traced);
  write_relay(relay());
  upstream.enqueue(ScriptedReply::json(500, std::string(R"({"error":{"message":"bad key )") + kRelayKey + R"("}})"));
  post(Json{{"model", "gpt-5.5"}, {"input", "hi"}, {"stream", false}, {"api_key", "inline"}});
  auto file = relay();
  file["baseUrl"] = vantreel::testing::closed_loopback_url();
  write_relay(file);
  post(Json{{"model", "gpt-5.5"}, {"input", "hi"}});

  std::vector<std::filesystem::path> folders;
  for (const auto& e : std::filesystem::directory_iterator(home.data_dir() / "codex-trace")) folders.push_back(e.path());
  std::sort(folders.begin(), folders.end());
  ASSERT_EQ(folders.size(), 2u);
  auto names = [](const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(folders[0]), (std::vector<std::string>{"1-codex-request.json", "2-upstream-request.json",
                                                         "3-upstream-error.txt", "summary.json"}));
  EXPECT_EQ(names(folders[1]), (std::vector<std::string>{"1-codex-request.json", "2-upstream-request.json",
                                                         "3-upstream-error.json", "summary.json"}));
  for (const auto& dir : folders)
    for (const auto& name : names(dir)) {
      auto text = read_file(dir / name);
      ASSERT_TRUE(text.ok());
      EXPECT_EQ(text->find(kRelayKey), std::string::npos) << dir / name;
    }
  auto request = nlohmann::json::parse(*read_file(folders[0] / "1-codex-request.json"));
  EXPECT_EQ(request["body"]["api_key"], "[REDACTED]");
  EXPECT_EQ(request["codex_sees_model"], "gpt-5.5");
  EXPECT_EQ(request["real_upstream_model"], "real-model");
  auto upstream_request = nlohmann::json::parse(*read_file(folders[0] / "2-upstream-request.json"));
  EXPECT_EQ(upstream_request["headers"]["authorization"], "[REDACTED]");
  EXPECT_EQ(upstream_request["body"]["model"], "real-model");
  auto failed = nlohmann::json::parse(*read_file(folders[0] / "summary.json"));
  EXPECT_EQ(failed["outcome"], "upstream_error");
  EXPECT_EQ(failed["status"], 500);
  auto unreachable = nlohmann::json::parse(*read_file(folders[1] / "summary.json"));
  EXPECT_EQ(unreachable["outcome"], "connect_error");
  EXPECT_EQ(unreachable["status"], nullptr);
  EXPECT_EQ(unreachable["stream"], true);
}

TEST_F(ResponsesRouteTest, UnreachableProviderIsAConnectError) {
  auto file = relay();
  file["baseUrl"] = vantreel::testing::closed_loopback_url();
  write_relay(file);
  auto reply = post(Json{{"input", "hi"}, {"stream", false}});
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(nlohmann::json::parse(reply.body)["error"]["code"], "connect_error");
  file["baseUrl"] = "not a url at all";
  write_relay(file);
  EXPECT_EQ(post(Json{{"input", "hi"}, {"stream", false}}).status, 502);
}

TEST_F(ResponsesRouteTest, WholeUpstreamBodiesAreCapped) {
  server->stop();
  ProxyOptions small = short_limits();
  small.upstream_body_cap = 1024;
  start(small);
  write_relay(relay());
  upstream.enqueue(ScriptedReply::json(200, R"({"choices":[],"pad":")" + std::string(4096, 'x') + "\"}"));
  auto reply = post(Json{{"input", "hi"}, {"stream", false}});
  EXPECT_EQ(reply.status, 502);
  EXPECT_EQ(nlohmann::json::parse(reply.body)["status"], "failed");
}

TEST_F(ResponsesRouteTest, PassthroughRelaysLinesWithTheClientsModelPutBack) {
  write_relay(relay(/*passthrough=*/true));
  upstream.enqueue(ScriptedReply::sse({sse_event("response.created", R"({"type":"response.created","response":{"model":"real-model","id":"r"}})"),
                                       ": comment\r\n", "data: [DONE]\n\n", "data: {\"model\":\"real-model\"}"}));
  auto reply = post(Json{{"model", "gpt-5.5"}, {"input", Json::array({Json{{"type", "compaction_trigger"}}})}});
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            "event: response.created\n"
            "data: {\"response\":{\"id\":\"r\",\"model\":\"gpt-5.5\"},\"type\":\"response.created\"}\n"
            "\n: comment\r\ndata: [DONE]\n\ndata: {\"model\":\"gpt-5.5\"}\n");
  auto sent = upstream.requests().at(0);
  EXPECT_EQ(sent.path(), "/v1/responses");
  auto body = nlohmann::json::parse(sent.body);
  EXPECT_EQ(body["model"], "real-model");
  EXPECT_EQ(body["input"][0]["type"], "compaction_trigger");  // passthrough wins over compaction

  upstream.enqueue(ScriptedReply::text(200, "plain words", "text/plain"));
  auto whole = post(Json{{"model", "gpt-5.5"}, {"input", "x"}, {"stream", false}});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Type"), "application/json");
  EXPECT_EQ(whole.body, "plain words");
}

TEST_F(ResponsesRouteTest, CompactionTriggerIsAnsweredWithFourEventsEvenWithoutStreaming) {
  write_relay(relay());
  upstream.enqueue(ScriptedReply::json(
      200, R"({"choices":[{"message":{"content":"the summary"}}],"usage":{"prompt_tokens":10,"completion_tokens":5}})"));
  Json body{{"model", "gpt-5.5"},
            {"stream", false},
            {"tools", Json::array({Json{{"type", "function"}, {"name", "shell"}}})},
            {"input", Json::array({Json{{"type", "message"}, {"role", "user"}, {"content", "hi"}},
                                   Json{{"type", "compaction_trigger"}}})}};
  auto reply = post(body);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(event_types(reply.body), (std::vector<std::string>{"response.created", "response.in_progress",
                                                                "response.output_item.done", "response.completed"}));
  auto completed = event_data(reply.body).back()["response"];
  EXPECT_EQ(completed["output"][0], (Json{{"encrypted_content", "the summary"}, {"type", "compaction"}}));
  EXPECT_EQ(completed["usage"]["total_tokens"], 15);
  auto chat = nlohmann::json::parse(upstream.requests().at(0).body);
  EXPECT_EQ(chat["stream"], false);
  EXPECT_EQ(chat["max_tokens"], 2048);
  EXPECT_FALSE(chat.contains("tools"));
  EXPECT_EQ(chat["messages"].back()["content"].get<std::string>().rfind("Please write a concise summary", 0), 0u);
}

}  // namespace
}  // namespace vantreel::services::codex_proxy::server::test
