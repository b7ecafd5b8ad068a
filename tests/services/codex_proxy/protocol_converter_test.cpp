#include "helpers.hpp"
#include "services/codex_proxy/protocol_converter.hpp"
#include "services/codex_proxy/session_store.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace vantreel::services::codex_proxy {
namespace {

Json converted(const Json& body, const SessionStore& store, ToolNameMap* names = nullptr) {
  auto chat = convert_responses_request(body, store, names);
  EXPECT_TRUE(chat.ok()) << chat.error();
  return chat.ok() ? std::move(chat).value() : Json();
}

std::string convert(const std::string& body, const SessionStore& store, ToolNameMap* names = nullptr) {
  return compact(converted(Json::parse(body), store, names));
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
       R"({"messages":[{"content":"list","role":"user"},{"content":"Looking.","reasoning_content":"I should look.","role":"assistant","tool_calls":[{"function":{"arguments":"{\"cmd\":\"ls\"}","name":"exec_command"},"id":"call_1","type":"function"},{"function":{"arguments":"{}","name":"view_image"},"id":"call_2","type":"function"}]},{"content":"a.txt","role":"tool","tool_call_id":"call_1"},{"content":"img\n[image attached below]","role":"tool","tool_call_id":"call_2"},{"content":[{"text":"Image output of tool call call_2:","type":"text"},{"image_url":{"url":"data:"},"type":"image_url"}],"role":"user"}],"stream":true,"stream_options":{"include_usage":true}})"},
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
    Json out = converted(Json::parse(body), store);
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
  EXPECT_FALSE(converted(Json::parse(R"({"model":"qwen-max","input":"q","tools":[]})"), store).contains("enable_search"));
}

TEST(RequestConverter, ContinuesStoredConversationAndRestoresReasoning) {
  SessionStore store;
  store.put_history("resp_prev", {Json::parse(R"({"role":"system","content":"old rules"})"),
                                  Json::parse(R"({"role":"user","content":"q1"})"),
                                  Json::parse(R"({"role":"assistant","content":"a1","reasoning_content":"r1"})")});
  store.put_call_reasoning(call_reasoning_key("", "call_9", "f", "{}"), "why call");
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

// Providers restart call ids in every conversation: reasoning remembered for one conversation's
// "call_0" never goes onto another's, nor onto the same id with another name or other arguments;
// with no exact match the turn goes without (the placeholder path, which adds nothing here: the
// conversation carries no reasoning).
TEST(RequestConverter, RememberedReasoningStaysInItsConversation) {
  SessionStore store;
  store.put_call_reasoning(call_reasoning_key("conv-a", "call_0", "shell", R"({"cmd": "ls"})"), "reasoning of a");
  auto replay = [&](const std::string& conversation, const std::string& name, const std::string& arguments) {
    Json body = Json::object();
    body["input"] = Json::array(
        {Json::object({{"type", "function_call"}, {"call_id", "call_0"}, {"name", name}, {"arguments", arguments}}),
         Json::object({{"type", "function_call_output"}, {"call_id", "call_0"}, {"output", "ok"}})});
    if (!conversation.empty()) body["prompt_cache_key"] = conversation;
    auto chat = convert_responses_request(body, store);
    EXPECT_TRUE(chat.ok());
    for (const auto& m : (*chat)["messages"]) {
      if (m.contains("tool_calls")) return m.value("reasoning_content", std::string("(none)"));
    }
    return std::string("(no call)");
  };
  struct Case {
    const char* name;
    std::string conversation, call_name, arguments, expected;
  };
  const std::vector<Case> cases = {
      {"same conversation, id, name and arguments (spacing aside)", "conv-a", "shell", R"({"cmd":"ls"})", "reasoning of a"},
      {"another conversation with the same id", "conv-b", "shell", R"({"cmd":"ls"})", "(none)"},
      {"no conversation key", "", "shell", R"({"cmd":"ls"})", "(none)"},
      {"same id, other arguments", "conv-a", "shell", R"({"cmd":"pwd"})", "(none)"},
      {"same id, other name", "conv-a", "read", R"({"cmd":"ls"})", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replay(c.conversation, c.call_name, c.arguments), c.expected);
  }
}

TEST(RequestConverter, CallsWithoutIdsGetMintedOnes) {
  SessionStore store;
  Json out = converted(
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
  const Json chat = converted(body, store, &names);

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


TEST(RequestConverter, HistoryThatProvidersWouldRefuse) {
  struct Case {
    const char* name;
    const char* body;
    const char* expected;
    std::vector<std::string> logged;  // warnings the conversion must leave
  };
  const std::vector<Case> cases = {
      {"an output whose call item was skipped goes with it",
       R"({"input":[{"type":"message","role":"user","content":"find"},
                   {"type":"tool_search_call","call_id":"ts","execution":"client","arguments":{"q":"x"}},
                   {"type":"tool_search_output","call_id":"ts","tools":[]},
                   {"type":"function_call_output","call_id":"ts","output":"late"},
                   {"type":"function_call_output","call_id":"never_called","output":"x"}]})",
       R"({"messages":[{"content":"find","role":"user"}],"stream":true,"stream_options":{"include_usage":true}})",
       {"[CodexProxy] Skipped input item of type tool_search_call", "[CodexProxy] Skipped input item of type tool_search_output",
        "[CodexProxy] Dropped tool output for call_id ts: its tool call is not in the conversation",
        "[CodexProxy] Dropped tool output for call_id never_called: its tool call is not in the conversation"}},
      {"an output before its call is an orphan too",
       R"({"input":[{"type":"function_call_output","call_id":"c","output":"early"},
                   {"type":"function_call","call_id":"c","name":"f","arguments":"{}"}]})",
       R"j({"messages":[{"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"c","type":"function"}]},{"content":"(no result — tool execution was interrupted)","role":"tool","tool_call_id":"c"}],"stream":true,"stream_options":{"include_usage":true}})j",
       {"[CodexProxy] Dropped tool output for call_id c: its tool call is not in the conversation",
        R"([CodexProxy] Synthesizing placeholder tool messages for orphan call_ids ["c"] after assistant at index 0)"}},
      {"empty and broken replayed arguments become objects",
       R"({"input":[{"type":"function_call","call_id":"a","name":"f","arguments":""},
                   {"type":"function_call","call_id":"b","name":"g","arguments":"{\"x\":1}{\"x\":1}"},
                   {"type":"function_call_output","call_id":"a","output":"1"},
                   {"type":"function_call_output","call_id":"b","output":"2"}]})",
       R"({"messages":[{"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"a","type":"function"},{"function":{"arguments":"{\"_raw\":\"{\\\"x\\\":1}{\\\"x\\\":1}\"}","name":"g"},"id":"b","type":"function"}]},{"content":"1","role":"tool","tool_call_id":"a"},{"content":"2","role":"tool","tool_call_id":"b"}],"stream":true,"stream_options":{"include_usage":true}})",
       {}},
      {"an image from a tool is an image part after the turn's tool messages, never base64 text",
       R"({"input":[{"type":"function_call","call_id":"v","name":"view_image","arguments":"{}"},
                   {"type":"function_call","call_id":"w","name":"shell","arguments":"{}"},
                   {"type":"function_call_output","call_id":"v","output":[{"type":"input_text","text":"shot"},{"type":"input_image","image_url":"data:image/png;base64,AAAA"}]},
                   {"type":"function_call_output","call_id":"w","output":"ok"},
                   {"type":"message","role":"user","content":"next"}]})",
       R"({"messages":[{"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"view_image"},"id":"v","type":"function"},{"function":{"arguments":"{}","name":"shell"},"id":"w","type":"function"}]},{"content":"shot\n[image attached below]","role":"tool","tool_call_id":"v"},{"content":"ok","role":"tool","tool_call_id":"w"},{"content":[{"text":"Image output of tool call v:","type":"text"},{"image_url":{"url":"data:image/png;base64,AAAA"},"type":"image_url"}],"role":"user"},{"content":"next","role":"user"}],"stream":true,"stream_options":{"include_usage":true}})",
       {}},
      {"tools inside an additional_tools item join the request's tools; the item adds no message",
       R"({"tools":[{"type":"function","name":"a"}],
          "input":[{"type":"additional_tools","role":"developer","tools":[{"type":"namespace","name":"mcp__srv__","tools":[{"type":"function","name":"b"}]},{"type":"image_generation"}]},
                   {"type":"message","role":"user","content":"go"}]})",
       R"({"messages":[{"content":"go","role":"user"}],"stream":true,"stream_options":{"include_usage":true},"tools":[{"function":{"name":"a","parameters":{"properties":{},"type":"object"}},"type":"function"},{"function":{"name":"mcp__srv__b","parameters":{"properties":{},"type":"object"}},"type":"function"}]})",
       {"[CodexProxy] Dropped 1 non-function tool(s): image_generation"}},
      {"dropped tools are counted with repeats and named once each",
       R"({"input":"q","tools":[{"type":"web_search"},{"type":"local_shell"},{"type":"web_search"}]})",
       R"({"messages":[{"content":"q","role":"user"}],"stream":true,"stream_options":{"include_usage":true}})",
       {"[CodexProxy] Dropped 3 non-function tool(s): local_shell, web_search"}},
      {"efforts chat providers refuse become the strongest they take",
       R"({"input":"q","reasoning":{"effort":"xhigh"}})",
       R"({"messages":[{"content":"q","role":"user"}],"reasoning_effort":"high","stream":true,"stream_options":{"include_usage":true}})",
       {}},
      {"a thinking conversation gets reasoning on every tool-call turn",
       R"({"input":[{"type":"reasoning","summary":[{"type":"summary_text","text":"plan"}]},
                   {"type":"function_call","call_id":"a","name":"f","arguments":"{}"},
                   {"type":"function_call_output","call_id":"a","output":"1"},
                   {"type":"function_call","call_id":"b","name":"f","arguments":"{}"},
                   {"type":"function_call_output","call_id":"b","output":"2"}]})",
       R"j({"messages":[{"content":null,"reasoning_content":"plan","role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"a","type":"function"}]},{"content":"1","role":"tool","tool_call_id":"a"},{"content":null,"reasoning_content":"(earlier reasoning is not available)","role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"f"},"id":"b","type":"function"}]},{"content":"2","role":"tool","tool_call_id":"b"}],"stream":true,"stream_options":{"include_usage":true}})j",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture capture;
    SessionStore store;
    EXPECT_EQ(convert(c.body, store), c.expected);
    std::vector<std::string> warnings;
    for (const auto& r : capture.records()) {
      if (r.level == log::Level::Warn) warnings.push_back(r.message);
    }
    EXPECT_EQ(warnings, c.logged);
  }
}

TEST(RequestConverter, StoredSystemMessagesBeyondTheInstructionsAreKept) {
  SessionStore store;
  const std::string summary = "[Summary of earlier conversation (from compaction)]\nWe fixed it.";
  store.put_history("resp_a", {Json::object({{"role", "system"}, {"content", "old rules"}}),
                               Json::object({{"role", "system"}, {"content", summary}}),
                               Json::object({{"role", "assistant"}, {"content", "a"}})});
  store.put_history("resp_b", {Json::object({{"role", "system"}, {"content", summary}}),
                               Json::object({{"role", "assistant"}, {"content", "b"}})});
  const std::string expected_a =
      R"({"messages":[{"content":"new","role":"system"},{"content":"[Summary of earlier conversation (from compaction)]\nWe fixed it.","role":"system"},{"content":"a","role":"assistant"},{"content":"q","role":"user"}],"stream":true,"stream_options":{"include_usage":true}})";
  EXPECT_EQ(convert(R"({"previous_response_id":"resp_a","instructions":"new","input":"q"})", store), expected_a);
  // A conversation that began with a summary keeps it: it never was the instructions.
  const std::string expected_b =
      R"({"messages":[{"content":"new","role":"system"},{"content":"[Summary of earlier conversation (from compaction)]\nWe fixed it.","role":"system"},{"content":"b","role":"assistant"},{"content":"q","role":"user"}],"stream":true,"stream_options":{"include_usage":true}})";
  EXPECT_EQ(convert(R"({"previous_response_id":"resp_b","instructions":"new","input":"q"})", store), expected_b);
}

// A body nested `depth` levels deep at `where` in an otherwise ordinary Codex request.
Json nested_body(std::size_t depth, const std::string& where) {
  Json inner = "x";
  for (std::size_t i = 1; i < depth; ++i) inner = (i % 2 == 0) ? Json::array({std::move(inner)}) : Json::object({{"k", std::move(inner)}});
  Json body = Json::parse(R"({"model":"m","input":[{"type":"message","role":"user","content":"hi"}]})");
  if (where == "tool parameters") {
    body["tools"] = Json::array({Json::object({{"type", "function"}, {"name", "f"}, {"parameters", std::move(inner)}})});
  } else if (where == "call arguments") {
    body["input"].push_back(Json::object({{"type", "function_call"}, {"call_id", "c"}, {"name", "f"}, {"arguments", std::move(inner)}}));
  } else {
    body["input"].push_back(Json::object({{"type", "message"}, {"role", "user"}, {"content", Json::array({std::move(inner)})}}));
  }
  return body;
}

TEST(RequestConverter, DeepNestingIsRefusedNotRecursedInto) {
  SessionStore store;
  for (const std::string where : {"tool parameters", "call arguments", "content parts"}) {
    SCOPED_TRACE(where);
    // Within the bound the body converts; past it, a clear error instead of a walk down it.
    EXPECT_TRUE(convert_responses_request(nested_body(kMaxRequestDepth - 8, where), store).ok());
    auto refused = convert_responses_request(nested_body(kMaxRequestDepth + 1, where), store);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Request body nests deeper than 256 levels");
    // Far past it too (a recursive walk of this would run out of stack).
    EXPECT_FALSE(convert_responses_request(nested_body(200000, where), store).ok());
  }
}

TEST(ParseBounded, DeepTextIsRefusedBeforeTheLibraryBuildsIt) {
  // The library copies a nested value recursively when the object around it grows (here at
  // "after"), so a deep text is refused before it is built.
  auto text = [](std::size_t depth) {
    return R"({"tools":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"after":1,"more":2})";
  };
  EXPECT_FALSE(parse_bounded(text(kMaxJsonDepth - 1)).is_discarded());
  EXPECT_TRUE(parse_bounded(text(kMaxJsonDepth)).is_discarded());
  EXPECT_TRUE(parse_bounded(text(1'000'000)).is_discarded());
  // Brackets inside strings are text, and broken JSON is refused as before.
  EXPECT_FALSE(parse_bounded(R"({"s":")" + std::string(100000, '[') + R"("})").is_discarded());
  EXPECT_TRUE(parse_bounded("{").is_discarded());
}

TEST(RequestConverter, RetriesWithoutAParameterTheProviderRefuses) {
  const Json chat = Json::parse(R"({"messages":[],"reasoning_effort":"minimal","stream":true,"stream_options":{"include_usage":true}})");
  struct Case {
    std::uint16_t status;
    const char* body;
    const char* dropped;  // nullptr: no retry
  };
  const std::vector<Case> cases = {
      {400, R"({"error":{"message":"Extra parameters ['stream_options'] are not allowed"}})", "stream_options"},
      {422, R"({"detail":[{"loc":["body","stream_options"],"msg":"extra fields not permitted"}]})", "stream_options"},
      {400, R"({"error":{"message":"Unsupported parameter: reasoning_effort","code":"unsupported_parameter"}})", "reasoning_effort"},
      {400, R"({"error":{"message":"Input should be 'low', 'medium' or 'high'","param":"reasoning_effort"}})", "reasoning_effort"},
      {400, R"({"error":{"message":"messages[0].content is required"}})", nullptr},
      {500, R"({"error":{"message":"stream_options broke us"}})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto retry = request_without_refused_parameter(chat, c.status, c.body);
    if (c.dropped == nullptr) {
      EXPECT_FALSE(retry.has_value());
      continue;
    }
    ASSERT_TRUE(retry.has_value());
    EXPECT_FALSE(retry->contains(c.dropped));
    Json expected = chat;
    expected.erase(c.dropped);
    EXPECT_EQ(*retry, expected);
    // Once it is gone, the same refusal asks for no second retry.
    EXPECT_FALSE(request_without_refused_parameter(*retry, c.status, c.body).has_value());
  }
}

TEST(RequestConverter, RetriesWithReasoningWhenAThinkingProviderWantsItBack) {
  // Two tool-call turns, one with reasoning, one without; a plain assistant text without either.
  const Json chat = Json::parse(R"({"messages":[
      {"role":"user","content":"go"},
      {"role":"assistant","content":null,"tool_calls":[{"id":"a","type":"function","function":{"name":"f","arguments":"{}"}}]},
      {"role":"tool","tool_call_id":"a","content":"ok"},
      {"role":"assistant","content":null,"reasoning_content":"kept","tool_calls":[{"id":"b","type":"function","function":{"name":"f","arguments":"{}"}}]},
      {"role":"tool","tool_call_id":"b","content":"ok"},
      {"role":"assistant","content":"done"},
      {"role":"user","content":"again"}],"stream":true})");
  struct Case {
    std::uint16_t status;
    const char* body;
    bool retried;
  };
  const std::vector<Case> cases = {
      {400, R"({"error":{"message":"The `reasoning_content` in the thinking mode must be passed back to the API.","type":"invalid_request_error"}})", true},
      {400, R"({"error":{"message":"thinking is enabled but reasoning_content is missing in assistant tool call message at index 1","type":"invalid_request_error"}})", true},
      {422, R"({"detail":[{"loc":["body","messages",1,"reasoning_content"],"msg":"field required"}]})", true},
      {400, R"({"error":{"message":"messages[1].content is required"}})", false},
      {500, R"({"error":{"message":"reasoning_content exploded"}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto retry = request_with_reasoning_placeholders(chat, c.status, c.body);
    ASSERT_EQ(retry.has_value(), c.retried);
    if (!retry) continue;
    Json expected = chat;
    expected["messages"][1]["reasoning_content"] = "(earlier reasoning is not available)";
    EXPECT_EQ(*retry, expected);
    // With every tool-call turn filled, the same refusal asks for no second retry.
    EXPECT_FALSE(request_with_reasoning_placeholders(*retry, c.status, c.body).has_value());
  }
}

TEST(RequestConverter, ARefusalChoosesAtMostOneRetry) {
  // A streamed turn that carries everything a provider may refuse, and the compaction's form of
  // the same history (not streamed, so no "stream_options").
  const Json streamed = Json::parse(R"({"messages":[
      {"role":"user","content":"go"},
      {"role":"assistant","content":null,"tool_calls":[{"id":"a","type":"function","function":{"name":"f","arguments":"{}"}}]},
      {"role":"tool","tool_call_id":"a","content":"ok"}],
      "reasoning_effort":"high","stream":true,"stream_options":{"include_usage":true}})");
  Json summarised = streamed;
  summarised.erase("stream_options");
  summarised["stream"] = false;

  enum class Retry { None, WithoutStreamOptions, WithoutEffort, WithoutBoth, WithPlaceholders };
  auto expected = [](Json chat, Retry retry) -> std::optional<Json> {
    switch (retry) {
      case Retry::None: return std::nullopt;
      case Retry::WithoutStreamOptions: chat.erase("stream_options"); break;
      case Retry::WithoutEffort: chat.erase("reasoning_effort"); break;
      case Retry::WithoutBoth: chat.erase("stream_options"); chat.erase("reasoning_effort"); break;
      case Retry::WithPlaceholders: chat["messages"][1]["reasoning_content"] = "(earlier reasoning is not available)"; break;
    }
    return chat;
  };
  const char* kStreamOptions = R"({"error":{"message":"Extra parameters ['stream_options'] are not allowed"}})";
  const char* kEffort = R"({"error":{"message":"Unsupported parameter: reasoning_effort","code":"unsupported_parameter"}})";
  const char* kBoth = R"({"error":{"message":"Extra parameters ['stream_options', 'reasoning_effort'] are not allowed"}})";
  const char* kReasoning = R"({"error":{"message":"The `reasoning_content` in the thinking mode must be passed back to the API.","type":"invalid_request_error"}})";
  struct Case {
    const char* name;
    const Json& chat;
    std::uint16_t status;
    const char* body;
    Retry retry;
  };
  const Case cases[] = {
      {"stream_options, 400", streamed, 400, kStreamOptions, Retry::WithoutStreamOptions},
      {"stream_options, 422 path", streamed, 422, R"({"detail":[{"loc":["body","stream_options"],"msg":"extra fields not permitted"}]})", Retry::WithoutStreamOptions},
      {"effort", streamed, 400, kEffort, Retry::WithoutEffort},
      {"effort value", summarised, 422, R"({"detail":[{"loc":["body","reasoning_effort"],"msg":"Input should be 'low', 'medium' or 'high'","input":"xhigh"}]})", Retry::WithoutEffort},
      {"both in one refusal", streamed, 400, kBoth, Retry::WithoutBoth},
      {"reasoning wanted back", streamed, 400, kReasoning, Retry::WithPlaceholders},
      {"reasoning wanted back, summary", summarised, 400, R"({"error":{"message":"thinking is enabled but reasoning_content is missing in assistant tool call message at index 1"}})", Retry::WithPlaceholders},
      // The compaction never sends "stream_options": the same body again could not help.
      {"stream_options, summary", summarised, 400, kStreamOptions, Retry::None},
      {"effort, summary", summarised, 400, kEffort, Retry::WithoutEffort},
      {"other 400", streamed, 400, R"({"error":{"message":"messages[0].content is required"}})", Retry::None},
      {"404 naming it", streamed, 404, kStreamOptions, Retry::None},
      {"429 naming it", streamed, 429, kEffort, Retry::None},
      {"500 naming it", streamed, 500, kReasoning, Retry::None},
      {"not JSON", streamed, 400, "Bad Request: stream_options", Retry::WithoutStreamOptions},
      {"empty body", streamed, 400, "", Retry::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto retry = request_after_refusal(c.chat, c.status, c.body);
    EXPECT_EQ(retry, expected(c.chat, c.retry));
    // What was sent once more does not ask for a third try when refused the same way.
    if (retry) {
      EXPECT_FALSE(request_after_refusal(*retry, c.status, c.body).has_value());
    }
  }
}

// A provider that refuses "stream_options" and also wants reasoning back: each remedy in turn,
// each at most once, and what was mended goes onto later requests at once.
TEST(RequestConverter, RemediesApplyInTurnAndAreRemembered) {
  const Json chat = Json::parse(R"({"messages":[
      {"role":"user","content":"go"},
      {"role":"assistant","content":null,"tool_calls":[{"id":"a","type":"function","function":{"name":"f","arguments":"{}"}}]},
      {"role":"tool","tool_call_id":"a","content":"ok"}],
      "stream":true,"stream_options":{"include_usage":true}})");
  const char* kStreamOptions = R"({"error":{"message":"Extra parameters ['stream_options'] are not allowed"}})";
  const char* kReasoning = R"({"error":{"message":"The `reasoning_content` in the thinking mode must be passed back to the API."}})";
  auto first = remedy_for_refusal(chat, 400, kStreamOptions);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->names, std::vector<std::string>{"stream_options"});
  EXPECT_FALSE(first->request.contains("stream_options"));
  auto second = remedy_for_refusal(first->request, 400, kReasoning);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->names, std::vector<std::string>{std::string(kReasoningRemedy)});
  EXPECT_EQ(second->request["messages"][1]["reasoning_content"], "(earlier reasoning is not available)");
  // Neither remedy is tried twice: the mended request answers both refusals already.
  EXPECT_FALSE(remedy_for_refusal(second->request, 400, kStreamOptions).has_value());
  EXPECT_FALSE(remedy_for_refusal(second->request, 400, kReasoning).has_value());
  // Remembered, both go onto the next request before it is sent.
  EXPECT_EQ(request_with_remedies(chat, {"stream_options", std::string(kReasoningRemedy)}), second->request);
  EXPECT_EQ(request_with_remedies(chat, {}), chat);
}

}  // namespace
}  // namespace vantreel::services::codex_proxy
