#include "services/codex_proxy/non_stream.hpp"
#include "services/codex_proxy/session_store.hpp"

#include <gtest/gtest.h>

namespace vantreel::services::codex_proxy {
namespace {

const std::vector<Json> kRequest = {Json::parse(R"({"role":"user","content":"q"})")};

Json convert(SessionStore& store, const std::string& completion, bool keep = true,
             std::optional<std::string> model = std::string("gpt-codex"), const ToolNameMap& names = {}) {
  return chat_completion_to_response(Json::parse(completion), kRequest, store, model, keep, names);
}

std::string without_id(Json response) {
  std::string id = response["id"].get<std::string>();
  std::string text = compact(response);
  for (auto at = text.find(id); at != std::string::npos; at = text.find(id, at)) text.replace(at, id.size(), "R");
  return text;
}

TEST(NonStream, AnswersBecomeResponsesObjects) {
  struct Case {
    const char* name;
    const char* completion;
    const char* expected;
    const char* stored_assistant;
  };
  const std::vector<Case> cases = {
      {"text",
       R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"Hello"},"finish_reason":"stop"}],"usage":{"prompt_tokens":5,"completion_tokens":2,"total_tokens":7}})",
       R"({"id":"R","model":"gpt-codex","object":"response","output":[{"content":[{"text":"Hello","type":"output_text"}],"id":"item_R_0","role":"assistant","type":"message"}],"status":"completed","usage":{"input_tokens":5,"input_tokens_details":{"audio_tokens":0,"cached_tokens":0},"output_tokens":2,"output_tokens_details":{"audio_tokens":0,"reasoning_tokens":0},"total_tokens":7}})",
       R"({"content":"Hello","role":"assistant"})"},
      {"text and two calls, a blank-named one dropped",
       R"({"choices":[{"message":{"content":"Running","tool_calls":[{"id":"c1","type":"function","function":{"name":"a","arguments":"{}"}},{"id":"c2","function":{"name":"  ","arguments":"{}"}},{"id":"c3","function":{"name":"b","arguments":{"x":1}}}]},"finish_reason":"tool_calls"}]})",
       R"({"id":"R","model":"gpt-codex","object":"response","output":[{"content":[{"text":"Running","type":"output_text"}],"id":"item_R_0","role":"assistant","type":"message"},{"arguments":"{}","call_id":"c1","id":"c1","name":"a","type":"function_call"},{"arguments":"{\"x\":1}","call_id":"c3","id":"c3","name":"b","type":"function_call"}],"status":"completed","usage":{"input_tokens":0,"input_tokens_details":{"audio_tokens":0,"cached_tokens":0},"output_tokens":0,"output_tokens_details":{"audio_tokens":0,"reasoning_tokens":0},"total_tokens":0}})",
       R"({"content":"Running","role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"a"},"id":"c1","type":"function"},{"function":{"arguments":"{\"x\":1}","name":"b"},"id":"c3","type":"function"}]})"},
      {"a refusal is shown as answer text; a call without arguments gets the empty object",
       R"({"choices":[{"message":{"content":null,"refusal":"I can't help with that.","tool_calls":[{"id":"c1","function":{"name":"list","arguments":""}}]},"finish_reason":"stop"}]})",
       R"({"id":"R","model":"gpt-codex","object":"response","output":[{"content":[{"text":"I can't help with that.","type":"output_text"}],"id":"item_R_0","role":"assistant","type":"message"},{"arguments":"{}","call_id":"c1","id":"c1","name":"list","type":"function_call"}],"status":"completed","usage":{"input_tokens":0,"input_tokens_details":{"audio_tokens":0,"cached_tokens":0},"output_tokens":0,"output_tokens_details":{"audio_tokens":0,"reasoning_tokens":0},"total_tokens":0}})",
       R"({"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"list"},"id":"c1","type":"function"}]})"},
      {"length cut",
       R"({"choices":[{"message":{"content":"par"},"finish_reason":"length"}]})",
       R"({"id":"R","incomplete_details":{"reason":"max_output_tokens"},"model":"gpt-codex","object":"response","output":[{"content":[{"text":"par","type":"output_text"}],"id":"item_R_0","role":"assistant","type":"message"}],"status":"incomplete","usage":{"input_tokens":0,"input_tokens_details":{"audio_tokens":0,"cached_tokens":0},"output_tokens":0,"output_tokens_details":{"audio_tokens":0,"reasoning_tokens":0},"total_tokens":0}})",
       R"({"content":"par","role":"assistant"})"},
      {"content filter is incomplete, as on the streamed road",
       R"({"choices":[{"message":{"content":""},"finish_reason":"content_filter"}]})",
       R"({"id":"R","incomplete_details":{"reason":"content_filter"},"model":"gpt-codex","object":"response","output":[],"status":"incomplete","usage":{"input_tokens":0,"input_tokens_details":{"audio_tokens":0,"cached_tokens":0},"output_tokens":0,"output_tokens_details":{"audio_tokens":0,"reasoning_tokens":0},"total_tokens":0}})",
       R"({"content":"","role":"assistant"})"},
      {"no choices",
       R"({"error":"?"})",
       R"({"id":"R","model":"gpt-codex","object":"response","output":[],"status":"completed","usage":{"input_tokens":0,"input_tokens_details":{"audio_tokens":0,"cached_tokens":0},"output_tokens":0,"output_tokens_details":{"audio_tokens":0,"reasoning_tokens":0},"total_tokens":0}})",
       R"({"content":"","role":"assistant"})"},
      {"content parts and object arguments keep their text",
       R"({"choices":[{"message":{"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}],"tool_calls":[{"id":"c","function":{"name":"f","arguments":{"z":1,"a":[2]}}}]}}]})",
       R"({"id":"R","model":"gpt-codex","object":"response","output":[{"content":[{"text":"ab","type":"output_text"}],"id":"item_R_0","role":"assistant","type":"message"},{"arguments":"{\"a\":[2],\"z\":1}","call_id":"c","id":"c","name":"f","type":"function_call"}],"status":"completed","usage":{"input_tokens":0,"input_tokens_details":{"audio_tokens":0,"cached_tokens":0},"output_tokens":0,"output_tokens_details":{"audio_tokens":0,"reasoning_tokens":0},"total_tokens":0}})",
       R"({"content":"ab","role":"assistant","tool_calls":[{"function":{"arguments":"{\"a\":[2],\"z\":1}","name":"f"},"id":"c","type":"function"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionStore store;
    Json response = convert(store, c.completion);
    EXPECT_EQ(without_id(response), c.expected);
    auto history = store.get_history(response["id"].get<std::string>());
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(compact(history[0]), compact(kRequest[0]));
    EXPECT_EQ(compact(history[1]), c.stored_assistant);
  }
}

TEST(NonStream, CallWithoutIdGetsAMintedOne) {
  SessionStore store;
  Json response = convert(store, R"({"choices":[{"message":{"content":null,"reasoning_content":"r","tool_calls":[{"function":{"name":"f","arguments":"{}"}},{"id":"","function":{"name":"g"}}]}}]})");
  const Json& output = response["output"];
  ASSERT_EQ(output.size(), 2u);
  for (const auto& item : output) {
    std::string id = item["call_id"].get<std::string>();
    EXPECT_EQ(id.rfind("call_", 0), 0u);
    EXPECT_EQ(id.size(), 15u);
    EXPECT_EQ(item["id"], item["call_id"]);
    const std::string name = item["name"].get<std::string>();
    EXPECT_EQ(store.get_call_reasoning(call_reasoning_key("", id, name, name == "f" ? "{}" : "")), "r");
  }
  auto history = store.get_history(response["id"].get<std::string>());
  EXPECT_EQ(history[1]["tool_calls"][0]["id"], output[0]["call_id"]);
  EXPECT_TRUE(history[1]["content"].is_null());
}

TEST(NonStream, ReasoningIsRememberedWhateverKeepSays) {
  SessionStore store;
  Json response = convert(store, R"({"choices":[{"message":{"content":"Done","reasoning_content":"because","tool_calls":[{"id":"k1","function":{"name":"f","arguments":"{}"}},{"id":"k2","function":{"name":""}}]}}]})",
                          false, std::nullopt);
  EXPECT_FALSE(response.contains("model"));
  EXPECT_FALSE(store.has_response(response["id"].get<std::string>()));
  EXPECT_EQ(store.get_call_reasoning(call_reasoning_key("", "k1", "f", "{}")), "because");
  EXPECT_EQ(store.get_call_reasoning(call_reasoning_key("", "k2", "", "")), std::nullopt);
  // Only the same call finds it: the id alone, another name or other arguments do not.
  EXPECT_EQ(store.get_call_reasoning("k1"), std::nullopt);
  EXPECT_EQ(store.get_call_reasoning(call_reasoning_key("", "k1", "g", "{}")), std::nullopt);
  EXPECT_EQ(store.get_call_reasoning(call_reasoning_key("", "k1", "f", R"({"x":1})")), std::nullopt);
  EXPECT_EQ(store.get_content_reasoning(Json("Done")), "because");
}

TEST(NonStream, NamespacedAndFreeFormCallsGoBackUnderCodexNames) {
  SessionStore store;
  ToolNameMap names;
  names.add("goals", "get_goal", ToolKind::Function);
  names.add("", "apply_patch", ToolKind::Custom);
  Json response = convert(store, R"({"choices":[{"message":{"tool_calls":[{"id":"a","function":{"name":"goals__get_goal","arguments":"{}"}},{"id":"b","function":{"name":"apply_patch","arguments":"{\"input\":\"patch\"}"}}]}}]})",
                          true, std::nullopt, names);
  EXPECT_EQ(compact(response["output"]),
            R"([{"arguments":"{}","call_id":"a","id":"a","name":"get_goal","namespace":"goals","type":"function_call"},{"call_id":"b","id":"b","input":"patch","name":"apply_patch","type":"custom_tool_call"}])");
}

}  // namespace
}  // namespace vantreel::services::codex_proxy
