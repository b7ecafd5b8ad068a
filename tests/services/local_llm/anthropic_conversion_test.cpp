#include "services/local_llm/anthropic_conversion.hpp"
#include "services/local_llm/tool_protocol.hpp"

#include <gtest/gtest.h>

namespace vantreel::services::local_llm {
namespace {

Json J(const char* text) { return Json::parse(text); }

// Only the messages of the converted request.
Json messages_of(const char* request) { return anthropic_to_openai_request(J(request))["messages"]; }

TEST(AnthropicRequest, MessagesTable) {
  struct Case {
    const char* name;
    const char* request;
    const char* messages;
  } cases[] = {
      {"system blocks joined, any part with text", R"({"system":[{"type":"text","text":"a"},{"text":"b"},{"type":"image"}]})",
       R"([{"role":"system","content":"ab"}])"},
      {"empty system text", R"({"system":""})", "[]"},
      {"empty system array", R"({"system":[]})", "[]"},
      {"text blocks joined", R"({"messages":[{"role":"user","content":[{"type":"text","text":"x"},{"type":"text","text":"y"}]}]})",
       R"([{"role":"user","content":"xy"}])"},
      {"image only", R"({"messages":[{"role":"user","content":[{"type":"image","source":{}}]}]})",
       R"([{"role":"user","content":""}])"},
      {"text beside a tool result follows the tool message",
       R"({"messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"ok"}]},{"type":"text","text":"note"}]}]})",
       R"([{"role":"tool","tool_call_id":"t1","content":"ok"},{"role":"user","content":"note"}])"},
      {"two results in block order, a missing id is empty",
       R"({"messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"1"},{"type":"tool_result","content":"2"}]}]})",
       R"([{"role":"tool","tool_call_id":"a","content":"1"},{"role":"tool","tool_call_id":"","content":"2"}])"},
      {"tool_use wins over results; text kept as content",
       R"({"messages":[{"role":"user","content":[{"type":"text","text":"t"},{"type":"tool_use","id":"u","name":"f","input":{"b":1,"a":2}},{"type":"tool_result","tool_use_id":"u","content":"x"}]}]})",
       R"([{"role":"assistant","content":"t","tool_calls":[{"id":"u","index":0,"type":"function","function":{"name":"f","arguments":"{\"a\":2,\"b\":1}"}}]}])"},
      {"only tool_use: no content member",
       R"({"messages":[{"role":"assistant","content":[{"type":"tool_use","name":"f"},{"type":"tool_use","name":"g","input":"s"}]}]})",
       R"([{"role":"assistant","tool_calls":[{"id":"call_0","index":0,"type":"function","function":{"name":"f","arguments":"{}"}},{"id":"call_0","index":1,"type":"function","function":{"name":"g","arguments":"\"s\""}}]}])"},
      {"no role, null content", R"({"messages":[{"content":"hi"},{"role":"assistant","content":null}]})",
       R"([{"role":"user","content":"hi"},{"role":"assistant","content":""}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messages_of(c.request), J(c.messages));
  }
}

TEST(AnthropicRequest, ScalarsAndDefaults) {
  EXPECT_EQ(anthropic_to_openai_request(J("[]")),
            J(R"({"max_tokens":4096,"messages":[],"model":"local-model","stream":false,"temperature":0.7})"));
  EXPECT_EQ(anthropic_to_openai_request(J("{}")).dump(),
            R"({"max_tokens":4096,"messages":[],"model":"local-model","stream":false,"temperature":0.7})");
  struct Case {
    const char* max_tokens;
    std::uint64_t expect;
  } tokens[] = {{"1024", 1024}, {"0", 0}, {"-1", 4096}, {"1024.5", 4096}, {"\"1024\"", 4096}, {"1e3", 4096}};
  for (const auto& c : tokens) {
    SCOPED_TRACE(c.max_tokens);
    auto out = anthropic_to_openai_request(J((std::string(R"({"max_tokens":)") + c.max_tokens + "}").c_str()));
    EXPECT_EQ(out["max_tokens"].get<std::uint64_t>(), c.expect);
  }
  auto out = anthropic_to_openai_request(J(R"({"temperature":1,"stream":true,"model":"m","top_p":0.5,"stop_sequences":["x"]})"));
  EXPECT_TRUE(out["temperature"].is_number_float());
  EXPECT_EQ(out.dump(), R"({"max_tokens":4096,"messages":[],"model":"m","stream":true,"stream_options":{"include_usage":true},)"
                        R"("temperature":1.0})");
}

TEST(AnthropicRequest, ToolsAndToolChoice) {
  EXPECT_FALSE(anthropic_to_openai_request(J(R"({"tools":[],"tool_choice":{"type":"any"}})")).contains("tool_choice"));
  EXPECT_FALSE(anthropic_to_openai_request(J(R"({"tools":[],"tool_choice":{"type":"any"}})")).contains("tools"));
  struct Case {
    const char* choice;
    const char* expect;  // nullptr: not written
  } cases[] = {
      {R"({"type":"any"})", R"("required")"},
      {R"({"type":"auto","disable_parallel_tool_use":true})", R"("auto")"},
      {R"({"type":"none"})", R"("none")"},
      {R"({"type":"tool","name":"Bash"})", R"({"type":"function","function":{"name":"Bash"}})"},
      {R"({"type":"tool"})", nullptr},
      {R"({"type":"mystery"})", nullptr},
      {R"(42)", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    auto out = anthropic_to_openai_request(
        J((std::string(R"({"tools":[{"name":"Bash"}],"tool_choice":)") + c.choice + "}").c_str()));
    ASSERT_EQ(out["tools"].size(), 1u);
    if (c.expect)
      EXPECT_EQ(out["tool_choice"], J(c.expect));
    else
      EXPECT_FALSE(out.contains("tool_choice"));
  }
}

TEST(ToolProtocol, DefinitionsTable) {
  struct Case {
    const char* tool;
    const char* expect;
  } cases[] = {
      {R"({"name":"f"})", R"({"type":"function","function":{"name":"f","description":"","parameters":{"type":"object","properties":{}}}})"},
      {R"({"name":"f","input_schema":null})", R"({"type":"function","function":{"name":"f","description":"","parameters":null}})"},
      {R"("plain")", R"({"type":"function","function":{"name":"","description":"","parameters":{"type":"object","properties":{}}}})"},
      {R"({"name":"f","description":"d","input_schema":{"type":"object","required":["a"]}})",
       R"({"type":"function","function":{"name":"f","description":"d","parameters":{"type":"object","required":["a"]}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(anthropic_tools_to_openai(J(c.tool)), J(c.expect));
  }
}

TEST(AnthropicResponse, AnswersTable) {
  struct Case {
    const char* name;
    const char* answer;
    const char* content;
    const char* stop_reason;
  } cases[] = {
      {"text and an id-less tool call",
       R"({"choices":[{"message":{"content":"hi","tool_calls":[{"function":{"name":"f","arguments":"{\"a\":1}"}}]},"finish_reason":"tool_calls"}]})",
       R"([{"type":"text","text":"hi"},{"type":"tool_use","id":"call_0","name":"f","input":{"a":1}}])", "tool_use"},
      {"arguments not JSON", R"({"choices":[{"message":{"tool_calls":[{"id":"c","function":{"name":"f","arguments":"{oops"}}]}}]})",
       R"([{"type":"tool_use","id":"c","name":"f","input":{}}])", "end_turn"},
      {"trailing text after a value", R"({"choices":[{"message":{"tool_calls":[{"id":"c","function":{"name":"f","arguments":"{} x"}}]}}]})",
       R"([{"type":"tool_use","id":"c","name":"f","input":{}}])", "end_turn"},
      {"array with blanks", R"({"choices":[{"message":{"tool_calls":[{"id":"c","function":{"name":"f","arguments":" \t[1,2]\r\n"}}]}}]})",
       R"([{"type":"tool_use","id":"c","name":"f","input":[1,2]}])", "end_turn"},
      {"missing arguments", R"({"choices":[{"message":{"tool_calls":[{"id":"c","function":{"name":"f"}}]}}]})",
       R"([{"type":"tool_use","id":"c","name":"f","input":{}}])", "end_turn"},
      {"length", R"({"choices":[{"message":{"content":"x"},"finish_reason":"length"}]})", R"([{"type":"text","text":"x"}])", "max_tokens"},
      {"content_filter passes", R"({"choices":[{"message":{"content":""},"finish_reason":"content_filter"}]})",
       R"([{"type":"text","text":""}])", "content_filter"},
      {"null finish", R"({"choices":[{"message":{"content":"x"},"finish_reason":null}]})", R"([{"type":"text","text":"x"}])", "end_turn"},
      {"not an object", R"("nope")", R"([{"type":"text","text":""}])", "end_turn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = openai_to_anthropic_response(J(c.answer), 42).value();
    EXPECT_EQ(out["content"], J(c.content));
    EXPECT_EQ(out["stop_reason"], c.stop_reason);
    EXPECT_EQ(out["id"], "msg_42");
  }
  auto whole = openai_to_anthropic_response(J(R"({"model":"q","usage":{"prompt_tokens":-3,"completion_tokens":7}})"), 5).value();
  EXPECT_EQ(whole.dump(),
            R"({"content":[{"text":"","type":"text"}],"id":"msg_5","model":"q","role":"assistant","stop_reason":"end_turn",)"
            R"("stop_sequence":null,"type":"message","usage":{"input_tokens":0,"output_tokens":7}})");
}

TEST(AnthropicResponse, UsageCountsCacheReadsApartFromTheInput) {
  struct Case {
    const char* usage;
    const char* want;
  } cases[] = {
      {R"({"prompt_tokens":30,"completion_tokens":7,"prompt_tokens_details":{"cached_tokens":12}})",
       R"({"cache_read_input_tokens":12,"input_tokens":18,"output_tokens":7})"},
      {R"({"prompt_tokens":3,"completion_tokens":1,"prompt_tokens_details":{"cached_tokens":9}})",
       R"({"cache_read_input_tokens":3,"input_tokens":0,"output_tokens":1})"},
      {R"({"prompt_tokens":3,"prompt_tokens_details":{"cached_tokens":"9"}})", R"({"input_tokens":3,"output_tokens":0})"},
      {R"("none")", R"({"input_tokens":0,"output_tokens":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage);
    EXPECT_EQ(openai_usage_to_anthropic(J(c.usage)), J(c.want));
    EXPECT_EQ(openai_to_anthropic_response(J((std::string(R"({"usage":)") + c.usage + "}").c_str()), 1).value()["usage"], J(c.want));
  }
}

TEST(AnthropicRequest, AStreamAsksForItsUsage) {
  EXPECT_EQ(anthropic_to_openai_request(J(R"({"stream":true})"))["stream_options"], J(R"({"include_usage":true})"));
  EXPECT_FALSE(anthropic_to_openai_request(J(R"({"stream":false})")).contains("stream_options"));
}

// Arguments nested deeper than the limit are no call at all: the whole answer fails, and never
// becomes a call with an empty input. At the limit the call converts as it is.
TEST(AnthropicResponse, ArgumentsNestedTooDeepFailTheAnswer) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto answer = [](const std::string& arguments) {
    Json call = {{"id", "c"}, {"function", {{"name", "f"}, {"arguments", arguments}}}};
    return Json{{"choices", {{{"message", {{"tool_calls", {call}}}}, {"finish_reason", "tool_calls"}}}}};
  };
  auto at_limit = parse_tool_arguments(nested(256));
  ASSERT_TRUE(at_limit);
  EXPECT_TRUE(at_limit->is_array());
  EXPECT_FALSE(parse_tool_arguments(nested(257)));
  EXPECT_EQ(parse_tool_arguments("\"[[[[\""), Json("[[[["));  // brackets in a string do not count

  auto fine = openai_to_anthropic_response(answer(nested(256)), 1);
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_EQ((*fine)["content"][0]["type"], "tool_use");
  for (std::size_t depth : {257u, 100000u}) {
    SCOPED_TRACE(depth);
    auto refused = openai_to_anthropic_response(answer(nested(depth)), 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "a tool call's arguments nest deeper than 256 levels");
  }
}

}  // namespace
}  // namespace vantreel::services::local_llm
