#include "helpers.hpp"
#include "services/codex_proxy/protocol_converter.hpp"
#include "services/codex_proxy/session_store.hpp"

#include <gtest/gtest.h>

namespace vantreel::services::codex_proxy {
namespace {

std::string convert(const std::string& body, const SessionStore& store, ToolNameMap* names = nullptr) {
  return compact(convert_responses_request(Json::parse(body), store, names));
}

bool keys_sorted(const Json& v) {
  if (v.is_object()) {
    std::string last;
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first && !(last < it.key())) return false;
      last = it.key();
      first = false;
      if (!keys_sorted(it.value())) return false;
    }
  } else if (v.is_array()) {
    for (const auto& e : v) {
      if (!keys_sorted(e)) return false;
    }
  }
  return true;
}

TEST(RequestConverter, CodexShapedBodiesBecomeExactChatBodies) {
  struct Case {
    const char* name;
    const char* body;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"plain string input",
       R"({"model":"m","input":"hi"})",
       R"({"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true,"stream_options":{"include_usage":true}})"},
      {"instructions, developer role, sampling and limits, no stream",
       R"({"model":"m","instructions":"Be brief.","stream":false,"max_output_tokens":256,"temperature":0.5,"top_p":1,
          "reasoning":{"effort":"high","summary":"auto"},"store":false,"include":["reasoning.encrypted_content"],
          "prompt_cache_key":"k","service_tier":"flex",
          "input":[{"type":"message","role":"developer","content":[{"type":"input_text","text":"rules"}]},
                   {"type":"message","role":"user","content":[{"type":"input_text","text":"a"},{"type":"input_text","text":"b"}]}]})",
       R"({"max_tokens":256,"messages":[{"content":"Be brief.","role":"system"},{"content":"rules","role":"system"},{"content":"ab","role":"user"}],"model":"m","reasoning_effort":"high","stream":false,"temperature":0.5,"top_p":1})"},
      {"one assistant turn: reasoning, text and two calls, then their outputs",
       R"({"input":[{"type":"message","role":"user","content":"list"},
          {"type":"reasoning","id":"rs_1","summary":[{"type":"summary_text","text":"I should "},{"type":"summary_text","text":"look."}],"encrypted_content":null},
          {"type":"message","role":"assistant","content":[{"type":"output_text","text":"Looking."}]},
          {"type":"function_call","call_id":"call_1","name":"exec_command","arguments":"{\"cmd\":\"ls\"}"},
          {"type":"function_call","call_id":"call_2","name":"view_image","arguments":"{}"},
          {"type":"function_call_output","call_id":"call_1","output":"a.txt"},
          {"type":"function_call_output","call_id":"call_2","output":[{"type":"input_text","text":"img"},{"type":"input_image","image_url":"data:"}]}]})",
       R"({"messages":[{"content":"list","role":"user"},{"content":"Looking.","reasoning_content":"I should look.","role":"assistant","tool_calls":[{"function":{"arguments":"{\"cmd\":\"ls\"}","name":"exec_command"},"id":"call_1","type":"function"},{"function":{"arguments":"{}","name":"view_image"},"id":"call_2","type":"function"}]},{"content":"a.txt","role":"tool","tool_call_id":"call_1"},{"content":"img","role":"tool","tool_call_id":"call_2"}],"stream":true,"stream_options":{"include_usage":true}})"},
      {"namespaced function tools are flattened and replayed calls follow",
       R"({"tools":[{"type":"namespace","name":"goals","description":"Goal tools.","tools":[{"type":"function","name":"get_goal","description":"Get it.","strict":false,"parameters":{"type":"object","properties":{}}}]}],
          "tool_choice":"auto","parallel_tool_calls":true,
          "input":[{"type":"function_call","call_id":"c","namespace":"goals","name":"get_goal","arguments":"{}"},
                   {"type":"function_call_output","call_id":"c","output":"none"}]})",
       R"({"messages":[{"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"goals__get_goal"},"id":"c","type":"function"}]},{"content":"none","role":"tool","tool_call_id":"c"}],"parallel_tool_calls":true,"stream":true,"stream_options":{"include_usage":true},"tool_choice":"auto","tools":[{"function":{"description":"Get it.","name":"goals__get_goal","parameters":{"properties":{},"type":"object"},"strict":false},"type":"function"}]})"},
      {"free-form tool offered as a one-string function, its call replayed as arguments",
       R"({"tools":[{"type":"custom","name":"apply_patch","description":"Patch files.","format":{"type":"grammar","syntax":"lark","definition":"start: x"}}],
          "input":[{"type":"custom_tool_call","call_id":"p","name":"apply_patch","input":"*** Begin Patch"},
                   {"type":"custom_tool_call_output","call_id":"p","output":"Done"}]})",
       R"({"messages":[{"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{\"input\":\"*** Begin Patch\"}","name":"apply_patch"},"id":"p","type":"function"}]},{"content":"Done","role":"tool","tool_call_id":"p"}],"stream":true,"stream_options":{"include_usage":true},"tools":[{"function":{"description":"Patch files.","name":"apply_patch","parameters":{"additionalProperties":false,"properties":{"input":{"description":"The raw input of the tool, following this lark grammar:\nstart: x","type":"string"}},"required":["input"],"type":"object"}},"type":"function"}]})"},
      {"unanswered call gets a placeholder right after its assistant message",
       R"({"input":[{"type":"function_call","call_id":"c1","name":"f","arguments":"{}"},
                   {"type":"message","role":"user","content":"stop"}]})",
       R"j({"messages":[{"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"c1","type":"function"}]},{"content":"(no result — tool execution was interrupted)","role":"tool","tool_call_id":"c1"},{"content":"stop","role":"user"}],"stream":true,"stream_options":{"include_usage":true}})j"},
      {"call without a name goes, with its answer and the emptied turn",
       R"({"input":[{"type":"message","role":"user","content":"x"},
                   {"type":"function_call","call_id":"c1","name":" ","arguments":"{}"},
                   {"type":"function_call_output","call_id":"c1","output":"r"},
                   {"type":"message","role":"user","content":"y"}]})",
       R"({"messages":[{"content":"x","role":"user"},{"content":"y","role":"user"}],"stream":true,"stream_options":{"include_usage":true}})"},
      {"tool output arrays: texts joined, or the JSON text when none",
       R"({"input":[{"type":"function_call","call_id":"a","name":"f","arguments":{"k":1}},
                   {"type":"function_call_output","call_id":"a","output":[{"type":"input_text","text":""}]}]})",
       R"({"messages":[{"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{\"k\":1}","name":"f"},"id":"a","type":"function"}]},{"content":"[{\"text\":\"\",\"type\":\"input_text\"}]","role":"tool","tool_call_id":"a"}],"stream":true,"stream_options":{"include_usage":true}})"},
      {"compaction items and a trigger",
       R"({"input":[{"type":"compaction","encrypted_content":"We fixed the bug."},
                   {"type":"context_compaction","encrypted_content":"gAAAAAxyz"},
                   {"type":"compaction_trigger"}]})",
       R"({"messages":[{"content":"[Summary of earlier conversation (from compaction)]\nWe fixed the bug.","role":"system"},{"content":"[Summary of earlier conversation (from compaction)]\n[Earlier portion of this conversation was compacted by Codex and is not available to the model.]","role":"system"}],"stream":true,"stream_options":{"include_usage":true}})"},
      {"mixed content keeps its parts; unknown items are skipped",
       R"({"input":[{"role":"user","content":[{"type":"input_text","text":"see"},{"type":"input_image","image_url":"data:image/png;base64,AA"}]},
                   {"type":"web_search_call","id":"ws_1","status":"completed"},
                   {"type":"reasoning","summary":[]}]})",
       R"({"messages":[{"content":[{"text":"see","type":"text"},{"image_url":{"url":"data:image/png;base64,AA"},"type":"image_url"}],"role":"user"}],"stream":true,"stream_options":{"include_usage":true}})"},
      {"own stream_options are kept and usage switched on",
       R"({"input":"q","stream":"yes","stream_options":{"include_obfuscation":false}})",
       R"({"messages":[{"content":"q","role":"user"}],"stream":true,"stream_options":{"include_obfuscation":false,"include_usage":true}})"},
      {"structured output format",
       R"({"input":"q","text":{"verbosity":"low","format":{"type":"json_schema","name":"out","schema":{"type":"object"},"strict":true}}})",
       R"({"messages":[{"content":"q","role":"user"}],"response_format":{"json_schema":{"name":"out","schema":{"type":"object"},"strict":true},"type":"json_schema"},"stream":true,"stream_options":{"include_usage":true}})"},
      {"tool_choice naming a namespaced function; no tools means no choice",
       R"({"input":"q","tools":[{"type":"namespace","name":"ns","tools":[{"type":"function","name":"t"}]}],"tool_choice":{"type":"function","namespace":"ns","name":"t"}})",
       R"({"messages":[{"content":"q","role":"user"}],"stream":true,"stream_options":{"include_usage":true},"tool_choice":{"function":{"name":"ns__t"},"type":"function"},"tools":[{"function":{"name":"ns__t","parameters":{"properties":{},"type":"object"}},"type":"function"}]})"},
      {"only unconvertible tools: no tools, no choice",
       R"({"input":"q","tools":[{"type":"local_shell"},{"type":"image_generation"}],"tool_choice":"required","parallel_tool_calls":false})",
       R"({"messages":[{"content":"q","role":"user"}],"stream":true,"stream_options":{"include_usage":true}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionStore store;
    EXPECT_EQ(convert(c.body, store), c.expected);
  }
}

TEST(RequestConverter, WebSearchFollowsTheModelFamily) {
  struct Case {
    const char* model;
    const char* expected_extra;  // what the chat body gains
  };
  const std::vector<Case> cases = {
      {"MiMo-7B-RL", R"("tools":[{"type":"web_search"},{"type":"web_search"}],"webSearchEnabled":true)"},
      {"qwen3-coder-plus", R"("enable_search":true)"},
      {"glm-4.6", ""},
      {"qwen-on-glm", ""},
      {"deepseek-chat", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    SessionStore store;
    std::string body = std::string(R"({"model":")") + c.model +
                       R"(","input":"q","tools":[{"type":"web_search"},{"type":"web_search","external_web_access":false}]})";
    Json out = convert_responses_request(Json::parse(body), store);
    std::string text = compact(out);
    if (*c.expected_extra == '\0') {
      EXPECT_FALSE(out.contains("tools"));
      EXPECT_FALSE(out.contains("enable_search"));
      EXPECT_FALSE(out.contains("webSearchEnabled"));
    } else {
      EXPECT_NE(text.find(c.expected_extra), std::string::npos) << text;
    }
  }
  // Without a web_search tool nothing is switched on, whatever the model.
  SessionStore store;
  EXPECT_FALSE(convert_responses_request(Json::parse(R"({"model":"qwen-max","input":"q","tools":[]})"), store)
                   .contains("enable_search"));
}

TEST(RequestConverter, ContinuesStoredConversationAndRestoresReasoning) {
  SessionStore store;
  store.put_history("resp_prev", {Json::parse(R"({"role":"system","content":"old rules"})"),
                                  Json::parse(R"({"role":"user","content":"q1"})"),
                                  Json::parse(R"({"role":"assistant","content":"a1","reasoning_content":"r1"})")});
  store.put_call_reasoning("call_9", "why call");
  store.put_content_reasoning(Json("Final words"), "why words");

  // The stored conversation continues; new instructions replace the stored system message.
  EXPECT_EQ(convert(R"({"previous_response_id":"resp_prev","instructions":"new rules","input":"q2"})", store),
            R"({"messages":[{"content":"new rules","role":"system"},{"content":"q1","role":"user"},{"content":"a1","reasoning_content":"r1","role":"assistant"},{"content":"q2","role":"user"}],"stream":true,"stream_options":{"include_usage":true}})");
  // An unknown id continues nothing.
  EXPECT_EQ(convert(R"({"previous_response_id":"resp_gone","input":"q"})", store),
            R"({"messages":[{"content":"q","role":"user"}],"stream":true,"stream_options":{"include_usage":true}})");
  // Replayed assistant turns get their remembered reasoning: by call id, and by text.
  EXPECT_EQ(convert(R"({"input":[{"type":"function_call","call_id":"call_9","name":"f","arguments":"{}"},
                                  {"type":"function_call_output","call_id":"call_9","output":"ok"},
                                  {"type":"message","role":"assistant","content":[{"type":"output_text","text":"Final "},{"type":"output_text","text":"words"}]}]})",
                    store),
            R"({"messages":[{"content":null,"reasoning_content":"why call","role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"call_9","type":"function"}]},{"content":"ok","role":"tool","tool_call_id":"call_9"},{"content":"Final words","reasoning_content":"why words","role":"assistant"}],"stream":true,"stream_options":{"include_usage":true}})");
}

TEST(RequestConverter, CallsWithoutIdsGetMintedOnes) {
  SessionStore store;
  Json out = convert_responses_request(
      Json::parse(R"({"input":[{"type":"function_call","name":"f","arguments":"{}"},{"type":"function_call","call_id":"","name":"g","arguments":"{}"}]})"),
      store);
  const Json& calls = out["messages"][0]["tool_calls"];
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    std::string id = call["id"].get<std::string>();
    EXPECT_EQ(id.size(), 15u);
    EXPECT_EQ(id.rfind("call_", 0), 0u);
  }
  EXPECT_NE(calls[0]["id"], calls[1]["id"]);
}

TEST(RequestConverter, RealCodexRequest) {
  const std::string text = test::read_fixture("codex_request.json");
  ASSERT_FALSE(text.empty()) << "fixture not found";
  const Json body = Json::parse(text);
  SessionStore store;
  ToolNameMap names;
  const Json chat = convert_responses_request(body, store, &names);

  EXPECT_TRUE(keys_sorted(chat));
  std::vector<std::string> keys;
  for (auto it = chat.begin(); it != chat.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"messages", "model", "parallel_tool_calls", "stream", "stream_options",
                                            "tool_choice", "tools"}));
  EXPECT_EQ(chat["model"], body["model"]);
  EXPECT_EQ(compact(chat["stream_options"]), R"({"include_usage":true})");

  // Every input item is a message here: developer texts become system messages, in order.
  ASSERT_EQ(chat["messages"].size(), body["input"].size());
  for (std::size_t i = 0; i < body["input"].size(); ++i) {
    const Json& item = body["input"][i];
    const Json& message = chat["messages"][i];
    EXPECT_EQ(message["role"], item["role"] == "developer" ? "system" : item["role"].get<std::string>());
    ASSERT_TRUE(message["content"].is_string());
    std::string joined;
    for (const auto& part : item["content"]) joined += part["text"].get<std::string>();
    EXPECT_EQ(message["content"], joined);
  }
  EXPECT_EQ(chat["messages"].back()["content"], "say hi");

  // Every function tool stays callable, namespaced ones under names that map back.
  std::size_t expected_functions = 0;
  for (const auto& tool : body["tools"]) {
    if (tool["type"] == "function") ++expected_functions;
    if (tool["type"] == "namespace") expected_functions += tool["tools"].size();
  }
  ASSERT_EQ(chat["tools"].size(), expected_functions);
  for (const auto& tool : chat["tools"]) {
    ASSERT_EQ(tool["type"], "function");
    const std::string name = tool["function"]["name"].get<std::string>();
    EXPECT_TRUE(tool["function"]["parameters"].is_object()) << name;
    if (const ToolOrigin* origin = names.find(name)) {
      EXPECT_EQ(ToolNameMap::flatten(origin->name_space, origin->name), name);
    }
  }
  const ToolOrigin* origin = names.find("goals__create_goal");
  ASSERT_NE(origin, nullptr);
  EXPECT_EQ(origin->name, "create_goal");
  EXPECT_EQ(origin->name_space, "goals");
}

TEST(RequestHelpers, SmallOperations) {
  const Json calls = Json::parse(R"([{"id":"a"},{"id":""},{"id":3},{"id":"a"},{"x":1}])");
  EXPECT_EQ(tool_call_ids(calls), (std::vector<std::string>{"a", "", "a"}));
  EXPECT_EQ(unanswered_call_ids(calls, {""}), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(tool_output_texts(Json::parse(R"([{"text":""},{"text":"x"},{"text":1}])")), (std::vector<std::string>{"x"}));
  EXPECT_EQ(summary_texts(Json::parse(R"([{"text":""},{"text":"x"}])")), (std::vector<std::string>{"", "x"}));
  EXPECT_EQ(sorted_dropped_tool_types({"B", "A", "B"}), (std::vector<std::string>{"A", "B"}));

  std::vector<Json> messages = {
      Json::parse(R"({"role":"assistant","tool_calls":null})"),
      Json::parse(R"({"role":"assistant","content":""})"),
      Json::parse(R"({"role":"assistant","content":[]})"),
      Json::parse(R"({"role":"assistant","content":"kept"})"),
      Json::parse(R"({"role":"tool","tool_call_id":"gone","content":"r"})"),
      Json::parse(R"({"role":"tool","content":"no id"})"),
      Json::parse(R"({"content":"no role"})"),
  };
  prune_after_dropped_calls(messages, {"gone"});
  std::string left;
  for (const auto& m : messages) left += compact(m);
  EXPECT_EQ(left, R"({"role":"assistant","tool_calls":null}{"role":"assistant","content":"kept"}{"role":"tool","content":"no id"}{"content":"no role"})");
}

}  // namespace
}  // namespace vantreel::services::codex_proxy
