#include "services/codex_proxy/server/compaction.hpp"

#include "proxy_fixture.hpp"
#include "support/log_capture.hpp"

namespace vantreel::services::codex_proxy::server::test {
namespace {

using vantreel::testing::ScriptedReply;

using CompactRoute = ProxyFixture;

Json compact_request() {
  return Json{{"model", "gpt-5.5"},
              {"tools", Json::array({Json{{"type", "function"}, {"name", "shell"}}})},
              {"input", Json::array({Json{{"type", "message"}, {"role", "user"}, {"content", "one"}},
                                     Json{{"type", "message"}, {"role", "assistant"}, {"content", "two"}},
                                     Json{{"type", "message"}, {"role", "user"}, {"content", "three"}}})}};
}

TEST_F(CompactRoute, SummarisesThroughChatEvenWithPassthroughOn) {
  write_relay(relay(/*passthrough=*/true));
  upstream.enqueue(ScriptedReply::json(
      200, R"({"choices":[{"message":{"content":"S"}}],"usage":{"prompt_tokens":10,"completion_tokens":5}})"));
  auto reply = post(compact_request(), "/responses/compact");
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto body = nlohmann::json::parse(reply.body);
  EXPECT_EQ(body["object"], "response.compaction");
  EXPECT_EQ(body["status"], "completed");
  EXPECT_EQ(body["output"], nlohmann::json::parse(R"([{"encrypted_content":"S","type":"compaction"}])"));
  EXPECT_EQ(body["usage"], nlohmann::json::parse(R"({"prompt_tokens":10,"completion_tokens":5})"));  // unmapped

  auto sent = upstream.requests().at(0);
  EXPECT_EQ(sent.path(), "/v1/chat/completions");
  EXPECT_EQ(sent.header("Accept"), "application/json");
  auto chat = nlohmann::json::parse(sent.body);
  EXPECT_EQ(chat["messages"].size(), 4u);
  EXPECT_EQ(chat["messages"].back(), (nlohmann::json{{"content", std::string(kCompactionSummaryPrompt)}, {"role", "user"}}));
  EXPECT_EQ(chat["stream"], false);
  EXPECT_EQ(chat["max_tokens"], 2048);
  for (const char* gone : {"tools", "tool_choice", "stream_options"}) EXPECT_FALSE(chat.contains(gone)) << gone;
  EXPECT_EQ(chat["model"], "real-model");
}

TEST_F(CompactRoute, FailuresAndEmptySummaries) {
  write_relay(relay());
  struct Case {
    const char* name;
    ScriptedReply reply;
    int status;
    const char* code;  // nullptr: success with an empty summary
  } cases[] = {
      {"429", ScriptedReply::json(429, R"({"error":{"message":"slow"}})"), 429, "rate_limit_exceeded"},
      {"302", ScriptedReply::text(302, ""), 502, "upstream_302"},
      {"html", ScriptedReply::text(200, "<html>hi</html>", "text/html"), 502, "parse_error"},
      {"null content", ScriptedReply::json(200, R"({"choices":[{"message":{"content":null}}]})"), 200, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    vantreel::testing::LogCapture logs;
    upstream.enqueue(c.reply);
    auto reply = post(compact_request(), "/v1/responses/compact");
    EXPECT_EQ(reply.status, c.status) << reply.body;
    auto body = nlohmann::json::parse(reply.body);
    if (c.code) {
      EXPECT_EQ(body["error"]["code"], c.code);
    } else {
      EXPECT_EQ(body["output"][0]["encrypted_content"], "");
      EXPECT_EQ(body["usage"], nullptr);
      EXPECT_TRUE(logs.contains("[CodexProxy] (compact) Upstream returned empty summary content"));
    }
  }
  vantreel::testing::LoopbackRequest bad = codex(Json::object(), "/v1/responses/compact");
  bad.body = "{";
  EXPECT_EQ(vantreel::testing::loopback_request(port(), bad).status, 400);
}

TEST(CompletedResponseEvents, FourEventsInTheirFixedForm) {
  auto events = completed_response_events("resp_1", compaction_item("S"), Json{{"input_tokens", 1}});
  ASSERT_EQ(events.size(), 4u);
  std::vector<std::string> got;
  for (const auto& [type, data] : events) got.push_back(type + " " + compact(data));
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"(response.created {"response":{"id":"resp_1","object":"response","output":[],"status":"in_progress"},"type":"response.created"})",
                     R"(response.in_progress {"response":{"id":"resp_1","object":"response","status":"in_progress"},"type":"response.in_progress"})",
                     R"(response.output_item.done {"item":{"encrypted_content":"S","type":"compaction"},"output_index":0,"type":"response.output_item.done"})",
                     R"(response.completed {"response":{"id":"resp_1","object":"response","output":[{"encrypted_content":"S","type":"compaction"}],"status":"completed","usage":{"input_tokens":1}},"type":"response.completed"})"}));
}

}  // namespace
}  // namespace vantreel::services::codex_proxy::server::test
