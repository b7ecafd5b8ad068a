#include "services/codex_proxy/server/compaction.hpp"

#include "proxy_fixture.hpp"
#include "support/log_capture.hpp"

#include <algorithm>
#include <functional>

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

// A thread with one answered tool call, sent with an effort the provider may refuse.
Json tool_thread() {
  return Json{{"model", "gpt-5.5"},
              {"reasoning", {{"effort", "xhigh"}}},
              {"input", Json::array({Json{{"type", "message"}, {"role", "user"}, {"content", "list files"}},
                                     Json{{"type", "function_call"}, {"call_id", "call_1"}, {"name", "shell"},
                                          {"arguments", R"({"command":["ls"]})"}},
                                     Json{{"type", "function_call_output"}, {"call_id", "call_1"}, {"output", "a.txt"}},
                                     Json{{"type", "message"}, {"role", "user"}, {"content", "thanks"}}})}};
}

bool tool_turn_lacks_reasoning(const nlohmann::json& chat) {
  for (const auto& m : chat.value("messages", nlohmann::json::array()))
    if (m.value("role", "") == "assistant" && m.contains("tool_calls")) {
      auto reasoning = m.find("reasoning_content");
      if (reasoning == m.end() || !reasoning->is_string() || reasoning->get<std::string>().empty()) return true;
    }
  return false;
}

TEST_F(CompactRoute, ProvidersThatRefuseWhatTheyCanDoWithoutAreAskedOnceMore) {
  write_relay(relay());
  const std::string summary = R"({"choices":[{"message":{"content":"S"}}],"usage":{"prompt_tokens":10,"completion_tokens":5}})";
  using Mend = std::function<void(nlohmann::json&)>;
  struct Provider {
    const char* name;
    const char* refusal;
    std::function<bool(const nlohmann::json&)> refuses;
    Mend mend;  // what the one more try changes; none: the compaction never sends what it refuses
  };
  const Provider providers[] = {
      {"refuses stream_options", R"({"error":{"message":"Extra parameters ['stream_options'] are not allowed"}})",
       [](const nlohmann::json& chat) { return chat.contains("stream_options"); }, nullptr},
      {"refuses reasoning_effort", R"({"error":{"message":"Input should be 'low', 'medium' or 'high'","param":"reasoning_effort"}})",
       [](const nlohmann::json& chat) { return chat.contains("reasoning_effort"); },
       [](nlohmann::json& chat) { chat.erase("reasoning_effort"); }},
      {"thinking, wants reasoning back",
       R"({"error":{"message":"The `reasoning_content` in the thinking mode must be passed back to the API.","type":"invalid_request_error"}})",
       tool_turn_lacks_reasoning,
       [](nlohmann::json& chat) { chat["messages"][1]["reasoning_content"] = "(earlier reasoning is not available)"; }},
  };
  struct Road {
    const char* target;
    bool events;  // the Responses route answers a compaction_trigger as an event stream
  };
  const Road roads[] = {{"/v1/responses/compact", false}, {"/v1/responses", true}};

  int case_number = 0;
  for (const auto& p : providers) {
    for (const auto& road : roads) {
      for (bool refuses_again : {false, true}) {
        SCOPED_TRACE(std::string(p.name) + " on " + road.target + (refuses_again ? ", refusing again" : ""));
        // A model of its own for each case: what a provider refused is remembered per model.
        nlohmann::json config = relay();
        config["actualModel"] = "real-model-" + std::to_string(++case_number);
        write_relay(config);
        upstream.set_fallback([&](const vantreel::testing::RecordedRequest& r) {
          return refuses_again || p.refuses(nlohmann::json::parse(r.body)) ? ScriptedReply::json(400, p.refusal)
                                                                           : ScriptedReply::json(200, summary);
        });
        Json body = tool_thread();
        if (road.events) body["input"].push_back(Json{{"type", "compaction_trigger"}});
        const std::size_t before = upstream.request_count();
        auto reply = post(body, road.target);
        auto all = upstream.requests();
        std::vector<nlohmann::json> sent;
        for (std::size_t i = before; i < all.size(); ++i) sent.push_back(nlohmann::json::parse(all[i].body));

        ASSERT_EQ(sent.size(), p.mend ? 2u : 1u);
        EXPECT_FALSE(sent[0].contains("stream_options"));
        if (p.mend) {
          EXPECT_TRUE(p.refuses(sent[0]));
          nlohmann::json mended = sent[0];
          p.mend(mended);
          EXPECT_EQ(sent[1], mended);  // only the refused part changes
        }

        const bool succeeds = !refuses_again;
        if (!road.events) {
          auto answer = nlohmann::json::parse(reply.body);
          EXPECT_EQ(reply.status, succeeds ? 200 : 400) << reply.body;
          EXPECT_EQ(answer["status"], succeeds ? "completed" : "failed");
          if (succeeds) {
            EXPECT_EQ(answer["output"][0]["encrypted_content"], "S");
          }
        } else {
          ASSERT_EQ(reply.status, 200);
          auto types = event_types(reply.body);
          EXPECT_EQ(std::count(types.begin(), types.end(), "response.completed"), succeeds ? 1 : 0) << reply.body;
          EXPECT_EQ(types.back(), succeeds ? "response.completed" : "response.failed");
        }
      }
    }
  }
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
