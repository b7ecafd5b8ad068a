#include "helpers.hpp"
#include "responses_validator.hpp"
#include "services/codex_proxy/session_store.hpp"
#include "support/log_capture.hpp"
#include "services/codex_proxy/sse.hpp"
#include "services/codex_proxy/stream_handler.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace vantreel::services::codex_proxy {
namespace {

using test::chunk;
using test::render;
using test::sse_body;
using test::types;

struct Conversion {
  std::shared_ptr<SessionStore> store = std::make_shared<SessionStore>();
  std::unique_ptr<StreamConverter> converter;
  std::vector<ResponseEvent> events;

  explicit Conversion(std::optional<std::string> model = std::string("gpt-codex"),
               std::vector<Json> messages = {Json::object({{"role", "user"}, {"content", "hi"}})}) {
    converter = std::make_unique<StreamConverter>(store, std::move(model), std::move(messages));
  }
  void start() {
    converter->emit_lifecycle_start();
    drain();
  }
  void feed(const std::string& text) {
    converter->feed_sse_text(text);
    drain();
  }
  void end() {
    converter->end_of_stream();
    drain();
    check();
  }
  void fail(std::string_view message, std::string_view code) {
    converter->fail_response(message, code);
    drain();
    check();
  }
  // Every finished stream must be one a strict Responses reader takes.
  void check() const {
    for (const auto& p : test::validate_responses_stream(events)) ADD_FAILURE() << p;
  }
  void drain() {
    for (auto& e : converter->take_events()) events.push_back(std::move(e));
  }
  std::vector<std::string> rendered() const { return render(events, converter->response_id()); }
  // Event types after the three opening ones.
  std::vector<std::string> body_types() const {
    auto all = types(events);
    return std::vector<std::string>(all.begin() + 3, all.end());
  }
  const Json& last() const { return events.back().data; }
};

std::vector<std::string> run_types(const std::vector<std::string>& chunks, bool done = true) {
  Conversion run;
  run.start();
  run.feed(sse_body(chunks, done));
  run.end();
  return run.body_types();
}

const std::string kAdded = "response.output_item.added";
const std::string kItemDone = "response.output_item.done";

TEST(StreamConverter, EventSequencesByKindOfAnswer) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    bool done;  // the body ends with "data: [DONE]"
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"text",
       {chunk(R"({"role":"assistant","content":"Hel"})"), chunk(R"({"content":"lo"})"), chunk("{}", "stop")}, true,
       {kAdded, "response.content_part.added", "response.output_text.delta", "response.output_text.delta",
        "response.output_text.done", "response.content_part.done", kItemDone, "response.completed"}},
      {"reasoning then text",
       {chunk(R"({"reasoning_content":"think"})"), chunk(R"({"content":"ok"})"), chunk("{}", "stop")}, true,
       {kAdded, "response.reasoning_summary_part.added", "response.reasoning_summary_text.delta",
        "response.reasoning_summary_text.done", "response.reasoning_summary_part.done", kItemDone, kAdded,
        "response.content_part.added", "response.output_text.delta", "response.output_text.done",
        "response.content_part.done", kItemDone, "response.completed"}},
      {"one tool call",
       {chunk(R"({"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"name":"shell","arguments":""}}]})"),
        chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"{\"cmd\":"}}]})"),
        chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"\"ls\"}"}}]})"), chunk("{}", "tool_calls")}, true,
       {kAdded, "response.function_call_arguments.delta", "response.function_call_arguments.done", kItemDone,
        "response.completed"}},
      {"two tool calls interleaved: each is announced and done when its arguments close",
       {chunk(R"({"tool_calls":[{"index":0,"id":"call_a","function":{"name":"a","arguments":"{"}},{"index":1,"id":"call_b","function":{"name":"b","arguments":"{"}}]})"),
        chunk(R"({"tool_calls":[{"index":1,"function":{"arguments":"}"}},{"index":0,"function":{"arguments":"}"}}]})"),
        chunk("{}", "tool_calls")}, true,
       {kAdded, "response.function_call_arguments.delta", "response.function_call_arguments.done", kItemDone, kAdded,
        "response.function_call_arguments.delta", "response.function_call_arguments.done", kItemDone,
        "response.completed"}},
      {"refusal, as answer text",
       {chunk(R"({"refusal":"I can't"})"), chunk(R"({"refusal":" help"})"), chunk("{}", "stop")}, true,
       {kAdded, "response.content_part.added", "response.output_text.delta", "response.output_text.delta",
        "response.output_text.done", "response.content_part.done", kItemDone, "response.completed"}},
      {"length cut: the partial text is closed before the notice", {chunk(R"({"content":"partial"})"), chunk("{}", "length")}, true,
       {kAdded, "response.content_part.added", "response.output_text.delta", "response.output_text.done",
        "response.content_part.done", kItemDone, "response.incomplete"}},
      {"content filter", {chunk(R"({"content":"x"})", "content_filter")}, true,
       {kAdded, "response.content_part.added", "response.output_text.delta", "response.output_text.done",
        "response.content_part.done", kItemDone, "response.incomplete"}},
      {"content and tool call in one delta",
       {chunk(R"({"content":"Let me look.","tool_calls":[{"index":0,"id":"c","function":{"name":"f","arguments":"{}"}}]})")}, true,
       {kAdded, "response.content_part.added", "response.output_text.delta", "response.output_text.done",
        "response.content_part.done", kItemDone, kAdded, "response.function_call_arguments.delta",
        "response.function_call_arguments.done", kItemDone, "response.completed"}},
      {"name arrives after arguments",
       {chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"arguments":"{\"a\""}}]})"),
        chunk(R"({"tool_calls":[{"index":0,"function":{"name":"late","arguments":":1}"}}]})")}, true,
       {kAdded, "response.function_call_arguments.delta", "response.function_call_arguments.done", kItemDone,
        "response.completed"}},
      {"call that never gets a name", {chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"arguments":"{}"}}]})")}, true,
       {"response.completed"}},
      {"no content at all", {}, true, {"response.completed"}},
      {"body ends without [DONE] after a finish reason", {chunk(R"({"content":"a"})", "stop")}, false,
       {kAdded, "response.content_part.added", "response.output_text.delta", "response.output_text.done",
        "response.content_part.done", kItemDone, "response.completed"}},
      {"body cut before any finish reason", {chunk(R"({"content":"a"})")}, false,
       {kAdded, "response.content_part.added", "response.output_text.delta", "response.output_text.done",
        "response.content_part.done", kItemDone, "response.failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_types(c.chunks, c.done), c.expected);
  }
}

TEST(StreamConverter, TextAnswerProducesExactEvents) {
  Conversion run;
  run.start();
  run.feed(sse_body({chunk(R"({"role":"assistant","content":"Hi"})"),
                     R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}],"system_fingerprint":"fp_1","usage":{"prompt_tokens":3,"completion_tokens":1}})"}));
  run.end();
  const std::vector<std::string> expected = {
      R"(response.queued {"response":{"created_at":0,"id":"R","model":"gpt-codex","object":"response","output":[],"status":"queued"},"type":"response.queued"})",
      R"(response.created {"response":{"created_at":0,"id":"R","model":"gpt-codex","object":"response","output":[],"status":"in_progress"},"type":"response.created"})",
      R"(response.in_progress {"response":{"created_at":0,"id":"R","model":"gpt-codex","object":"response","output":[],"status":"in_progress"},"type":"response.in_progress"})",
      R"(response.output_item.added {"item":{"content":[],"id":"item_R_0","phase":"final_answer","role":"assistant","status":"in_progress","type":"message"},"output_index":0,"type":"response.output_item.added"})",
      R"(response.content_part.added {"content_index":0,"item_id":"item_R_0","output_index":0,"part":{"annotations":[],"text":"","type":"output_text"},"type":"response.content_part.added"})",
      R"(response.output_text.delta {"content_index":0,"delta":"Hi","item_id":"item_R_0","output_index":0,"type":"response.output_text.delta"})",
      R"(response.output_text.done {"content_index":0,"item_id":"item_R_0","output_index":0,"text":"Hi","type":"response.output_text.done"})",
      R"(response.content_part.done {"content_index":0,"item_id":"item_R_0","output_index":0,"part":{"annotations":[],"text":"Hi","type":"output_text"},"type":"response.content_part.done"})",
      R"(response.output_item.done {"item":{"content":[{"annotations":[],"text":"Hi","type":"output_text"}],"id":"item_R_0","phase":"final_answer","role":"assistant","status":"completed","type":"message"},"output_index":0,"type":"response.output_item.done"})",
      R"(response.completed {"response":{"created_at":0,"id":"R","model":"gpt-codex","object":"response","output":[{"content":[{"annotations":[],"text":"Hi","type":"output_text"}],"id":"item_R_0","phase":"final_answer","role":"assistant","status":"completed","type":"message"}],"status":"completed","system_fingerprint":"fp_1","usage":{"input_tokens":3,"input_tokens_details":{"audio_tokens":0,"cached_tokens":0},"output_tokens":1,"output_tokens_details":{"audio_tokens":0,"reasoning_tokens":0},"total_tokens":4}},"type":"response.completed"})",
  };
  EXPECT_EQ(run.rendered(), expected);
}

TEST(StreamConverter, ToolCallEventsCarryIdsNamesAndOnlyNewArgumentBytes) {
  Conversion run;
  run.start();
  run.feed(sse_body({chunk(R"({"tool_calls":[{"index":0,"id":"call_x","function":{"arguments":"{\"a\""}}]})"),
                     chunk(R"({"tool_calls":[{"index":0,"function":{"name":"shell","arguments":":1"}}]})"),
                     chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"}"}}]})", "tool_calls")}));
  run.end();
  auto r = run.rendered();
  std::vector<std::string> body(r.begin() + 3, r.end());
  // The call is announced once its arguments are whole: added, one delta with all of them, done.
  ASSERT_EQ(body.size(), 5u);
  EXPECT_EQ(body[0], R"(response.output_item.added {"item":{"arguments":"","call_id":"call_x","id":"call_x","name":"shell","type":"function_call"},"output_index":0,"type":"response.output_item.added"})");
  EXPECT_EQ(body[1], R"(response.function_call_arguments.delta {"delta":"{\"a\":1}","item_id":"call_x","output_index":0,"type":"response.function_call_arguments.delta"})");
  EXPECT_EQ(body[2], R"(response.function_call_arguments.done {"arguments":"{\"a\":1}","item_id":"call_x","output_index":0,"type":"response.function_call_arguments.done"})");
  EXPECT_EQ(body[3], R"(response.output_item.done {"item":{"arguments":"{\"a\":1}","call_id":"call_x","id":"call_x","name":"shell","type":"function_call"},"output_index":0,"type":"response.output_item.done"})");
  // The stored assistant turn has no text, so content is null.
  auto history = run.store->get_history(run.converter->response_id());
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(compact(history[1]),
            R"({"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{\"a\":1}","name":"shell"},"id":"call_x","type":"function"}]})");
}

TEST(StreamConverter, ToolCallWithoutUsableIdGetsAMintedOne) {
  for (const char* id_member : {"", R"("id":"",)", R"("id":7,)"}) {
    SCOPED_TRACE(id_member);
    Conversion run;
    run.start();
    run.feed(sse_body({chunk(std::string(R"({"tool_calls":[{"index":0,)") + id_member +
                             R"("function":{"name":"f","arguments":"{}"}}]})")}));
    run.end();
    const Json& item = run.last()["response"]["output"][0];
    std::string id = item["call_id"].get<std::string>();
    EXPECT_EQ(id.size(), 15u);
    EXPECT_EQ(id.rfind("call_", 0), 0u);
    EXPECT_EQ(item["id"], item["call_id"]);
  }
}

TEST(StreamConverter, ItemsOpenAndCloseAcrossKinds) {
  // Text, refusal, text: three items; every message item is kept in the final output and the
  // stored answer keeps all of its text.
  Conversion run;
  run.start();
  run.feed(sse_body({chunk(R"({"content":"Hi "})"), chunk(R"({"refusal":"no"})"), chunk(R"({"content":"there"})")}));
  run.end();
  // The output follows the output indexes, under the ids the events used; the refusal is text.
  const Json& output = run.last()["response"]["output"];
  ASSERT_EQ(output.size(), 3u);
  const std::string rid = run.converter->response_id();
  EXPECT_EQ(output[0]["id"], "item_" + rid + "_0");
  EXPECT_EQ(output[0]["content"][0]["text"], "Hi ");
  EXPECT_EQ(output[1]["id"], "item_" + rid + "_1");
  EXPECT_EQ(compact(output[1]["content"]), R"([{"annotations":[],"text":"no","type":"output_text"}])");
  EXPECT_EQ(output[2]["id"], "item_" + rid + "_2");
  EXPECT_EQ(output[2]["content"][0]["text"], "there");
  auto history = run.store->get_history(rid);
  EXPECT_EQ(history.back()["content"], "Hi there");

  // Reasoning a, text b, reasoning c: two reasoning items, each listed with its own text.
  Conversion r2;
  r2.start();
  r2.feed(sse_body({chunk(R"({"reasoning_content":"a"})"), chunk(R"({"content":"b"})"), chunk(R"({"reasoning":"c"})")}));
  r2.end();
  auto rendered = r2.rendered();
  int reasoning_done = 0;
  for (const auto& line : rendered) {
    if (line.rfind("response.reasoning_summary_text.done", 0) == 0) {
      ++reasoning_done;
      EXPECT_NE(line.find(reasoning_done == 1 ? R"("text":"a")" : R"("text":"c")"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(reasoning_done, 2);
  const Json& out2 = r2.last()["response"]["output"];
  ASSERT_EQ(out2.size(), 3u);
  EXPECT_EQ(out2[0]["id"], "rs_" + r2.converter->response_id() + "_0");
  EXPECT_EQ(out2[0]["summary"][0]["text"], "a");
  EXPECT_EQ(out2[2]["id"], "rs_" + r2.converter->response_id() + "_2");
  EXPECT_EQ(out2[2]["summary"][0]["text"], "c");
  EXPECT_EQ(r2.store->get_history(r2.converter->response_id()).back()["reasoning_content"], "ac");
  // Reasoning that arrived during the message closes first at the end.
  auto t = r2.body_types();
  EXPECT_EQ(std::vector<std::string>(t.end() - 7, t.end()),
            (std::vector<std::string>{"response.reasoning_summary_text.done", "response.reasoning_summary_part.done",
                                      kItemDone, "response.output_text.done", "response.content_part.done",
                                      kItemDone, "response.completed"}));
}

TEST(StreamConverter, IncompleteReasons) {
  for (auto [reason, expected] : {std::pair{"length", "max_output_tokens"}, std::pair{"content_filter", "content_filter"}}) {
    Conversion run;
    run.start();
    run.feed(sse_body({chunk(R"({"content":"x"})", reason)}));
    run.end();
    EXPECT_EQ(run.events.back().type, "response.incomplete");
    EXPECT_EQ(run.last()["response"]["status"], "incomplete");
    EXPECT_EQ(run.last()["response"]["incomplete_details"]["reason"], expected);
    // The partial answer is stored all the same.
    EXPECT_TRUE(run.store->has_response(run.converter->response_id()));
  }
}

TEST(StreamConverter, ErrorMidStreamEndsInOneFailedEvent) {
  Conversion run;
  run.start();
  run.feed(sse_body({chunk(R"({"reasoning_content":"r"})"), chunk(R"({"content":"par"})"),
                     chunk(R"({"tool_calls":[{"index":0,"id":"c1","function":{"name":"f","arguments":"{"}}]})")},
                    false));
  run.fail("Upstream stream error: reset", "upstream_stream_error");
  run.converter->fail_response("again", "x");
  run.end();
  auto t = run.body_types();
  EXPECT_EQ(std::count(t.begin(), t.end(), "response.failed"), 1);
  EXPECT_EQ(std::count(t.begin(), t.end(), "response.completed"), 0);
  EXPECT_EQ(t.back(), "response.failed");
  auto r = run.rendered();
  EXPECT_EQ(r.back(),
            R"(response.failed {"response":{"error":{"code":"upstream_stream_error","message":"Upstream stream error: reset"},"id":"R","object":"response","output":[{"encrypted_content":null,"id":"rs_R_0","status":"completed","summary":[{"text":"r","type":"summary_text"}],"type":"reasoning"},{"content":[{"annotations":[],"text":"par","type":"output_text"}],"id":"item_R_1","phase":"final_answer","role":"assistant","status":"completed","type":"message"}],"status":"failed"},"type":"response.failed"})");
  // The cut-off call is never announced: Codex cannot run it.
  EXPECT_EQ(std::count(t.begin(), t.end(), kItemDone), 2);
  EXPECT_FALSE(run.store->has_response(run.converter->response_id()));
}

TEST(StreamConverter, OnlyOneTerminalEventWhateverFollowsDone) {
  Conversion run;
  run.start();
  run.feed("data: " + chunk(R"({"content":"a"})") + "\n\ndata: [DONE]\n\ndata: " + chunk(R"({"content":"b"})") + "\n\n");
  run.feed("data: " + chunk(R"({"content":"c"})") + "\n\ndata: [DONE]\n\n");
  run.converter->fail_response("late", "upstream_stall");
  run.end();
  run.drain();
  auto t = types(run.events);
  EXPECT_EQ(std::count(t.begin(), t.end(), "response.completed") + std::count(t.begin(), t.end(), "response.failed"), 1);
  EXPECT_EQ(run.last()["response"]["output"][0]["content"][0]["text"], "a");
}

TEST(StreamConverter, DataLineForms) {
  struct Case {
    const char* text;
    bool finishes;
  };
  const std::vector<Case> cases = {
      {"data: [DONE]\n", true},   {"data:[DONE]\n", true},     {"data: [DONE]\r\n", true},
      {"data:  [DONE] \n", true}, {"DATA: [DONE]\n", false},   {"data: [done]\n", false},
      {"event: x\n", false},      {": keep-alive\n", false},   {"data: not json\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Conversion run;
    run.start();
    run.feed(c.text);
    EXPECT_EQ(run.converter->finished(), c.finishes);
  }
}

TEST(StreamConverter, LastLineWithoutLineFeedIsStillHandled) {
  Conversion run;
  run.start();
  run.feed("data: " + chunk(R"({"content":"a"})") + "\n\n");
  run.feed("data: " + chunk("{}", "length"));  // no line feed: the body ends here
  EXPECT_FALSE(run.converter->finished());
  run.end();
  EXPECT_EQ(run.events.back().type, "response.incomplete");
}

TEST(StreamConverter, SplitAtEveryByteGivesTheSameEvents) {
  // Reasoning, text with multi-byte characters, and two tool calls.
  const std::string body =
      ": keep-alive\r\n\r\n" +
      sse_body({chunk(R"({"role":"assistant","reasoning_content":"Überlege 思考"})"),
                chunk(R"({"content":"Grüße 🌍 "})"), chunk(R"({"content":"中文"})"),
                chunk(R"({"tool_calls":[{"index":0,"id":"call_1","function":{"name":"exec_command","arguments":"{\"cmd\":"}}]})"),
                chunk(R"({"tool_calls":[{"index":1,"id":"call_2","function":{"name":"view_image","arguments":"{}"}},{"index":0,"function":{"arguments":"\"ls é\"}"}}]})"),
                R"({"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}],"usage":{"prompt_tokens":9,"completion_tokens":4}})"});

  auto convert = [&](const std::vector<std::string_view>& pieces) {
    Conversion run;
    run.start();
    Utf8Decoder decoder;
    for (auto piece : pieces) {
      auto text = decoder.decode(piece);
      EXPECT_TRUE(text.has_value());
      if (text) run.feed(std::string(*text));
    }
    run.end();
    return run.rendered();
  };
  const auto whole = convert({body});
  ASSERT_GT(whole.size(), 20u);
  for (std::size_t cut = 1; cut < body.size(); ++cut) {
    std::string_view all(body);
    auto split = convert({all.substr(0, cut), all.substr(cut)});
    ASSERT_EQ(split, whole) << "split at byte " << cut;
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(std::string_view(body).substr(i, 1));
  EXPECT_EQ(convert(bytes), whole);
}

TEST(StreamConverter, RemembersReasoningAndHonoursStoreFlag) {
  Conversion run;
  run.converter->set_store(false);
  run.start();
  run.feed(sse_body({chunk(R"({"reasoning_content":"because"})"), chunk(R"({"content":"answer"})"),
                     chunk(R"({"tool_calls":[{"index":0,"id":"call_r","function":{"name":"f","arguments":"{}"}}]})"),
                     chunk(R"({"tool_calls":[{"index":1,"id":"call_nameless","function":{"arguments":"{}"}}]})")}));
  run.end();
  EXPECT_FALSE(run.store->has_response(run.converter->response_id()));
  EXPECT_EQ(run.store->get_call_reasoning(call_reasoning_key("", "call_r", "f", "{}")), "because");
  // A call without a name never reached Codex, so it never comes back.
  EXPECT_EQ(run.store->get_call_reasoning(call_reasoning_key("", "call_nameless", "", "{}")), std::nullopt);
  EXPECT_EQ(run.store->get_content_reasoning(Json("answer")), "because");

  // Within a conversation (Codex's prompt_cache_key) the reasoning is found only under it.
  Conversion in_conversation;
  in_conversation.converter->set_conversation("conv-1");
  in_conversation.start();
  in_conversation.feed(sse_body({chunk(R"({"reasoning_content":"mine"})"),
                                 chunk(R"({"tool_calls":[{"index":0,"id":"call_0","function":{"name":"f","arguments":"{}"}}]})")}));
  in_conversation.end();
  EXPECT_EQ(in_conversation.store->get_call_reasoning(call_reasoning_key("conv-1", "call_0", "f", "{}")), "mine");
  EXPECT_EQ(in_conversation.store->get_call_reasoning(call_reasoning_key("conv-2", "call_0", "f", "{}")), std::nullopt);
}

TEST(StreamConverter, StoredConversationAndFinalObject) {
  Conversion run(std::nullopt);
  run.start();
  run.feed(sse_body({chunk(R"({"reasoning_content":"hmm"})"), R"({"choices":[],"service_tier":"default"})"}));
  run.end();
  auto history = run.store->get_history(run.converter->response_id());
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(compact(history[1]), R"({"content":"","reasoning_content":"hmm","role":"assistant"})");
  const Json& response = run.last()["response"];
  EXPECT_FALSE(response.contains("model"));
  EXPECT_EQ(response["service_tier"], "default");
  EXPECT_EQ(response["usage"]["total_tokens"], 0);
  // The opening events of a request without a model carry none either.
  EXPECT_FALSE(run.events[0].data["response"].contains("model"));
}

TEST(StreamConverter, NamespacedAndFreeFormCallsGoBackUnderCodexNames) {
  Conversion run;
  ToolNameMap names;
  names.add("goals", "create_goal", ToolKind::Function);
  names.add("", "apply_patch", ToolKind::Custom);
  run.converter->set_tool_names(names);
  run.start();
  run.feed(sse_body({chunk(R"({"tool_calls":[{"index":0,"id":"c1","function":{"name":"goals__create_goal","arguments":"{\"objective\":\"x\"}"}}]})"),
                     chunk(R"({"tool_calls":[{"index":1,"id":"c2","function":{"name":"apply_patch","arguments":"{\"input\":\"*** Begin"}}]})"),
                     chunk(R"({"tool_calls":[{"index":1,"function":{"arguments":" Patch\"}"}}]})")}));
  run.end();
  auto r = run.rendered();
  std::vector<std::string> body(r.begin() + 3, r.end());
  ASSERT_EQ(body.size(), 8u);
  EXPECT_EQ(body[0], R"(response.output_item.added {"item":{"arguments":"","call_id":"c1","id":"c1","name":"create_goal","namespace":"goals","type":"function_call"},"output_index":0,"type":"response.output_item.added"})");
  // The first call is done as soon as its arguments close, before the second one starts.
  EXPECT_EQ(body[3], R"(response.output_item.done {"item":{"arguments":"{\"objective\":\"x\"}","call_id":"c1","id":"c1","name":"create_goal","namespace":"goals","type":"function_call"},"output_index":0,"type":"response.output_item.done"})");
  EXPECT_EQ(body[4], R"(response.output_item.added {"item":{"call_id":"c2","id":"c2","input":"","name":"apply_patch","type":"custom_tool_call"},"output_index":1,"type":"response.output_item.added"})");
  EXPECT_EQ(body[5], R"(response.custom_tool_call_input.done {"input":"*** Begin Patch","item_id":"c2","output_index":1,"type":"response.custom_tool_call_input.done"})");
  EXPECT_EQ(body[6], R"(response.output_item.done {"item":{"call_id":"c2","id":"c2","input":"*** Begin Patch","name":"apply_patch","type":"custom_tool_call"},"output_index":1,"type":"response.output_item.done"})");
  // Upstream keeps seeing its own (chat) names.
  auto history = run.store->get_history(run.converter->response_id());
  EXPECT_EQ(history.back()["tool_calls"][0]["function"]["name"], "goals__create_goal");
}

TEST(StreamConverter, IgnoredAndOddChunkShapes) {
  Conversion run;
  run.start();
  run.feed(sse_body({"[1,2]", R"({"choices":"x"})", R"({"choices":[{"delta":{"content":[{"type":"text","text":"y"},"a"]}}]})",
                     R"({"choices":[{"delta":{"tool_calls":[]}}]})", R"({"usage":null})",
                     chunk(R"({"content":"z","annotations":[{"type":"url_citation","url":"u"},3]})"),
                     R"({"choices":[{"delta":{},"finish_reason":null}],"usage":{"prompt_tokens":1}})", R"({"usage":null})"}));
  run.end();
  const Json& response = run.last()["response"];
  EXPECT_EQ(response["status"], "completed");
  // Content sent as parts still streams its text; the empty tool_calls closed that item.
  ASSERT_EQ(response["output"].size(), 2u);
  EXPECT_EQ(response["output"][0]["content"][0]["text"], "y");
  EXPECT_EQ(response["output"][1]["content"][0]["text"], "z");
  EXPECT_EQ(compact(response["output"][1]["content"][0]["annotations"]), R"([{"type":"url_citation","url":"u"}])");
  EXPECT_EQ(response["usage"]["input_tokens"], 1);
}


// One short line per event after the opening three: the type without its "response." prefix,
// the output index, and what the event carries (delta, arguments, item kind and id, outcome).
std::vector<std::string> brief(const std::vector<ResponseEvent>& events, const std::string& response_id) {
  std::vector<std::string> out;
  for (std::size_t i = 3; i < events.size(); ++i) {
    const Json& d = events[i].data;
    std::string line(events[i].type.substr(std::string_view("response.").size()));
    if (d.contains("output_index")) line += " " + std::to_string(d["output_index"].get<std::int64_t>());
    if (const std::string* delta = string_member(d, "delta")) line += " " + *delta;
    if (const std::string* arguments = string_member(d, "arguments")) line += " " + *arguments;
    if (const Json* item = member(d, "item")) {
      line += " " + item->value("type", std::string()) + " " + item->value("id", std::string());
      if (events[i].type == "response.output_item.done" && item->contains("arguments")) {
        line += " " + (*item)["arguments"].get<std::string>();
      }
    }
    if (const Json* response = member(d, "response")) {
      if (const Json* error = member(*response, "error")) line += " " + compact(*error);
      if (const Json* details = member(*response, "incomplete_details")) line += " " + compact(*details);
      std::string ids;
      for (const auto& item : (*response)["output"]) {
        ids += " " + item.value("id", std::string());
        if (item.value("status", std::string()) == "incomplete") ids += "(incomplete)";
      }
      line += " [" + ids + " ]";
    }
    for (auto at = line.find(response_id); at != std::string::npos; at = line.find(response_id, at)) line.replace(at, response_id.size(), "R");
    out.push_back(line);
  }
  return out;
}

struct StreamCase {
  const char* name;
  std::string body;  // the upstream body
  std::vector<std::string> expected;
};

// Runs a body whole, then split at every byte: the same events each time, and a valid stream.
void expect_stream(const StreamCase& c) {
  SCOPED_TRACE(c.name);
  auto run_pieces = [&](const std::vector<std::string_view>& pieces) {
    Conversion run;
    run.start();
    for (auto piece : pieces) run.feed(std::string(piece));
    run.end();
    return std::make_pair(brief(run.events, run.converter->response_id()), run.rendered());
  };
  const auto whole = run_pieces({c.body});
  EXPECT_EQ(whole.first, c.expected);
  std::string_view all(c.body);
  for (std::size_t cut = 1; cut < all.size(); ++cut) {
    auto split = run_pieces({all.substr(0, cut), all.substr(cut)});
    ASSERT_EQ(split.second, whole.second) << "split at byte " << cut;
  }
}

TEST(StreamConverter, CutsAndErrorsInsideTheStreamFailTheResponse) {
  const std::vector<StreamCase> cases = {
      {"cut before any finish reason or [DONE]",
       sse_body({chunk(R"({"content":"Hal"})")}, false),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 Hal", "output_text.done 0",
        "content_part.done 0", "output_item.done 0 message item_R_0",
        R"(failed {"code":"upstream_stream_error","message":"Upstream stream ended before the answer was complete"} [ item_R_0 ])"}},
      {"an empty finish reason ends nothing",
       sse_body({R"({"choices":[{"delta":{"content":"a"},"finish_reason":""}]})", R"({"choices":[{"delta":{},"finish_reason":""}]})"}, false),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 a", "output_text.done 0",
        "content_part.done 0", "output_item.done 0 message item_R_0",
        R"(failed {"code":"upstream_stream_error","message":"Upstream stream ended before the answer was complete"} [ item_R_0 ])"}},
      {"a finish reason without [DONE] completes",
       sse_body({chunk(R"({"content":"a"})"), chunk("{}", "stop")}, false),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 a", "output_text.done 0",
        "content_part.done 0", "output_item.done 0 message item_R_0", "completed [ item_R_0 ]"}},
      {"an overload error sent inside a 200 stream",
       sse_body({chunk(R"({"content":"a"})"), R"({"error":{"message":"Provider is overloaded","code":502},"choices":[]})",
                 chunk(R"({"content":"never"})")}),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 a", "output_text.done 0",
        "content_part.done 0", "output_item.done 0 message item_R_0",
        R"(failed {"code":"server_overloaded","message":"Provider is overloaded"} [ item_R_0 ])"}},
      {"a quota error inside the stream is shown, not retried",
       sse_body({R"({"error":{"message":"Insufficient balance","type":"insufficient_quota"}})"}),
       {R"(failed {"code":"insufficient_quota","message":"Insufficient balance"} [ ])"}},
      {"finish_reason error",
       sse_body({chunk(R"({"content":"a"})", "error")}),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 a", "output_text.done 0",
        "content_part.done 0", "output_item.done 0 message item_R_0",
        R"(failed {"code":"upstream_stream_error","message":"Upstream ended the answer with finish_reason \"error\""} [ item_R_0 ])"}},
      {"a cut-off call is never announced on a failure",
       sse_body({chunk(R"({"tool_calls":[{"index":0,"id":"c1","function":{"name":"shell","arguments":"{\"cmd\":"}}]})")}, false),
       {R"(failed {"code":"upstream_stream_error","message":"Upstream stream ended before the answer was complete"} [ ])"}},
      {"a whole call before the cut stays; the cut one is left out",
       sse_body({chunk(R"({"tool_calls":[{"index":0,"id":"c1","function":{"name":"shell","arguments":"{}"}}]})"),
                 chunk(R"({"tool_calls":[{"index":1,"id":"c2","function":{"name":"shell","arguments":"{\"cmd\":[\"l"}}]})")}, false),
       {"output_item.added 0 function_call c1", "function_call_arguments.delta 0 {}", "function_call_arguments.done 0 {}",
        "output_item.done 0 function_call c1 {}",
        R"(failed {"code":"upstream_stream_error","message":"Upstream stream ended before the answer was complete"} [ c1 ])"}},
  };
  for (const auto& c : cases) expect_stream(c);
}

TEST(StreamConverter, ToolCallFragmentsAreToldApart) {
  const std::vector<StreamCase> cases = {
      {"calls without an index, told apart by their ids",
       sse_body({chunk(R"({"tool_calls":[{"id":"a","function":{"name":"f","arguments":"{\"x\":1}"}}]})"),
                 chunk(R"({"tool_calls":[{"id":"b","function":{"name":"g","arguments":"{\"y\":"}}]})"),
                 chunk(R"({"tool_calls":[{"function":{"arguments":"2}"}}]})"), chunk("{}", "tool_calls")}),
       {"output_item.added 0 function_call a", "function_call_arguments.delta 0 {\"x\":1}",
        "function_call_arguments.done 0 {\"x\":1}", "output_item.done 0 function_call a {\"x\":1}",
        "output_item.added 1 function_call b", "function_call_arguments.delta 1 {\"y\":2}",
        "function_call_arguments.done 1 {\"y\":2}", "output_item.done 1 function_call b {\"y\":2}", "completed [ a b ]"}},
      {"every call numbered 0, each with its own id",
       sse_body({chunk(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"{}"}}]})"),
                 chunk(R"({"tool_calls":[{"index":0,"id":"b","function":{"name":"f","arguments":"{\"k\":1}"}}]})")}),
       {"output_item.added 0 function_call a", "function_call_arguments.delta 0 {}", "function_call_arguments.done 0 {}",
        "output_item.done 0 function_call a {}", "output_item.added 1 function_call b",
        "function_call_arguments.delta 1 {\"k\":1}", "function_call_arguments.done 1 {\"k\":1}",
        "output_item.done 1 function_call b {\"k\":1}", "completed [ a b ]"}},
      {"whole arguments sent again at the end are not run twice",
       sse_body({chunk(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"{\"q\":"}}]})"),
                 chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"\"x\"}"}}]})"),
                 chunk(R"({"tool_calls":[{"index":0,"id":"a","function":{"arguments":"{\"q\":\"x\"}"}}]})", "tool_calls")}),
       {"output_item.added 0 function_call a", "function_call_arguments.delta 0 {\"q\":\"x\"}",
        "function_call_arguments.done 0 {\"q\":\"x\"}", "output_item.done 0 function_call a {\"q\":\"x\"}", "completed [ a ]"}},
      {"a call without arguments is done with the empty object",
       sse_body({chunk(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"list","arguments":""}}]})"), chunk("{}", "tool_calls")}),
       {"output_item.added 0 function_call a", "function_call_arguments.delta 0 {}", "function_call_arguments.done 0 {}",
        "output_item.done 0 function_call a {}", "completed [ a ]"}},
      {"text after a call keeps the call's place in the output",
       sse_body({chunk(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"{}"}}]})"),
                 chunk(R"({"content":"done"})"), chunk("{}", "stop")}),
       {"output_item.added 0 function_call a", "function_call_arguments.delta 0 {}", "function_call_arguments.done 0 {}",
        "output_item.done 0 function_call a {}", "output_item.added 1 message item_R_1", "content_part.added 1",
        "output_text.delta 1 done", "output_text.done 1", "content_part.done 1", "output_item.done 1 message item_R_1",
        "completed [ a item_R_1 ]"}},
  };
  for (const auto& c : cases) expect_stream(c);
}

TEST(StreamConverter, IncompleteAnswersKeepTheirPartialOutput) {
  const std::vector<StreamCase> cases = {
      {"length cut inside reasoning, text and a call",
       sse_body({chunk(R"({"reasoning_content":"hm"})"), chunk(R"({"content":"Partial"})"),
                 chunk(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"{}"}}]})"),
                 chunk(R"({"tool_calls":[{"index":1,"id":"b","function":{"name":"g","arguments":"{\"path\":\"/tm"}}]})", "length")}),
       {"output_item.added 0 reasoning rs_R_0", "reasoning_summary_part.added 0", "reasoning_summary_text.delta 0 hm",
        "reasoning_summary_text.done 0", "reasoning_summary_part.done 0", "output_item.done 0 reasoning rs_R_0",
        "output_item.added 1 message item_R_1", "content_part.added 1", "output_text.delta 1 Partial", "output_text.done 1",
        "content_part.done 1", "output_item.done 1 message item_R_1", "output_item.added 2 function_call a",
        "function_call_arguments.delta 2 {}", "function_call_arguments.done 2 {}", "output_item.done 2 function_call a {}",
        R"(incomplete {"reason":"max_output_tokens"} [ rs_R_0 item_R_1 a ])"}},
      {"content filter while the text is open: the text is closed, then the notice",
       sse_body({chunk(R"({"content":"Some"})"), chunk("{}", "content_filter")}),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 Some", "output_text.done 0",
        "content_part.done 0", "output_item.done 0 message item_R_0",
        R"(incomplete {"reason":"content_filter"} [ item_R_0 ])"}},
      {"length cut inside reasoning, then refusal: each closes in the conversion's order",
       sse_body({chunk(R"({"refusal":"I won"})"), chunk(R"({"reasoning_content":"hm"})", "length")}),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 I won",
        "output_item.added 1 reasoning rs_R_1", "reasoning_summary_part.added 1", "reasoning_summary_text.delta 1 hm",
        "reasoning_summary_text.done 1", "reasoning_summary_part.done 1", "output_item.done 1 reasoning rs_R_1",
        "output_text.done 0", "content_part.done 0", "output_item.done 0 message item_R_0",
        R"(incomplete {"reason":"max_output_tokens"} [ item_R_0 rs_R_1 ])"}},
  };
  for (const auto& c : cases) expect_stream(c);
}

// A call id that comes back after its call ended: the same call again is ignored, other arguments
// are a new call under a new id; the output lists every item once, in output-index order.
TEST(StreamConverter, ACallThatComesBackIsListedOnce) {
  const std::vector<StreamCase> cases = {
      {"the same call sent again after another took its index",
       sse_body({chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"f","arguments":"{}"}}]})", "tool_calls"),
                 chunk(R"({"tool_calls":[{"index":0,"id":"i","function":{"name":"f","arguments":"{}"}}]})", "tool_calls"),
                 chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"f","arguments":"{}"}}]})", "tool_calls")}),
       {"output_item.added 0 function_call c", "function_call_arguments.delta 0 {}", "function_call_arguments.done 0 {}",
        "output_item.done 0 function_call c {}", "output_item.added 1 function_call i", "function_call_arguments.delta 1 {}",
        "function_call_arguments.done 1 {}", "output_item.done 1 function_call i {}", "completed [ c i ]"}},
      {"a call cut off, another at its index, then the cut one sent again",
       sse_body({chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"f","arguments":"{\"a\":1}"}}]})"),
                 chunk(R"({"tool_calls":[{"index":0,"id":"i","function":{"name":"g","arguments":"{}"}}]})"),
                 chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"f"}}]})", "tool_calls")}),
       {"output_item.added 0 function_call c", "function_call_arguments.delta 0 {\"a\":1}",
        "function_call_arguments.done 0 {\"a\":1}", "output_item.done 0 function_call c {\"a\":1}",
        "output_item.added 1 function_call i", "function_call_arguments.delta 1 {}", "function_call_arguments.done 1 {}",
        "output_item.done 1 function_call i {}", "completed [ c i ]"}},
  };
  for (const auto& c : cases) expect_stream(c);

  // Other arguments under the id of a call that ended: a call of its own, under a new id.
  Conversion run;
  run.start();
  run.feed(sse_body({chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"f","arguments":"{\"n\":1}"}}]})"),
                     chunk(R"({"tool_calls":[{"index":0,"id":"i","function":{"name":"f","arguments":"{}"}}]})"),
                     chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"f","arguments":"{\"n\":2}"}}]})", "tool_calls")}));
  run.end();
  const Json& output = run.last()["response"]["output"];
  ASSERT_EQ(output.size(), 3u);
  EXPECT_EQ(output[0]["id"], "c");
  EXPECT_EQ(output[1]["id"], "i");
  EXPECT_NE(output[2]["id"], "c");
  EXPECT_EQ(output[2]["arguments"], R"({"n":2})");
}

// The fuzz finding, readable: arguments that never parse, a second call at the same index, then
// the first call again, each chunk with finish_reason "tool_calls". The answer completes with both
// calls passed on as they came (Codex tells the model), each listed once and in order.
TEST(StreamConverter, BrokenCallsSentAgainAreListedOnce) {
  const std::string body =
      sse_body({chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"f","arguments":"{}*"}}]})", "tool_calls"),
                chunk(R"({"tool_calls":[{"index":0,"id":"i","function":{"name":"f","arguments":"{}*"}}]})", "tool_calls"),
                chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"f","arguments":"{}*"}}]})", "tool_calls")});
  StreamConverter converter(std::make_shared<SessionStore>(), std::string("m"), {});
  converter.emit_lifecycle_start();
  converter.feed_sse_text(body);
  converter.end_of_stream();
  auto events = converter.take_events();
  for (const auto& p : test::validate_responses_stream(events, true)) ADD_FAILURE() << p;
  EXPECT_EQ(brief(events, converter.response_id()).back(), "completed [ c i ]");
}

// A surrogate pair cut between two deltas of one field is joined; a lone surrogate is U+FFFD and
// nothing around it is lost.
TEST(StreamConverter, SurrogatePairsSplitOverTwoDeltasAreJoined) {
  const std::vector<StreamCase> cases = {
      {"a pair cut between two content deltas",
       sse_body({chunk(R"({"content":"S:\ud83d"})"), chunk(R"({"content":"\ude00 END"})"), chunk("{}", "stop")}),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 S:",
        "output_text.delta 0 \U0001F600 END", "output_text.done 0", "content_part.done 0", "output_item.done 0 message item_R_0",
        "completed [ item_R_0 ]"}},
      {"lone halves are U+FFFD, the text around them stays",
       sse_body({chunk(R"({"content":"a\ude00b\ud83dc"})"), chunk(R"({"content":"\ud83d"})"), chunk(R"({"content":"d"})"),
                 chunk(R"({"content":"e\ud83d"})"), chunk("{}", "stop")}),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 a\uFFFDb\uFFFDc",
        "output_text.delta 0 \uFFFDd", "output_text.delta 0 e", "output_text.delta 0 \uFFFD", "output_text.done 0",
        "content_part.done 0", "output_item.done 0 message item_R_0", "completed [ item_R_0 ]"}},
      {"a pair cut between reasoning deltas and one cut inside tool arguments",
       sse_body({chunk(R"({"reasoning_content":"r\ud83d"})"), chunk(R"({"reasoning_content":"\ude00"})"),
                 chunk(R"({"tool_calls":[{"index":0,"id":"c","function":{"name":"f","arguments":"{\"e\":\"\ud83d"}}]})"),
                 chunk(R"({"tool_calls":[{"index":0,"function":{"arguments":"\ude00\"}"}}]})", "tool_calls")}),
       {"output_item.added 0 reasoning rs_R_0", "reasoning_summary_part.added 0", "reasoning_summary_text.delta 0 r",
        "reasoning_summary_text.delta 0 \U0001F600", "reasoning_summary_text.done 0", "reasoning_summary_part.done 0",
        "output_item.done 0 reasoning rs_R_0", "output_item.added 1 function_call c",
        "function_call_arguments.delta 1 {\"e\":\"\U0001F600\"}", "function_call_arguments.done 1 {\"e\":\"\U0001F600\"}",
        "output_item.done 1 function_call c {\"e\":\"\U0001F600\"}", "completed [ rs_R_0 c ]"}},
  };
  for (const auto& c : cases) expect_stream(c);
}

// A chunk that is not JSON is skipped with a log line, never silently.
TEST(StreamConverter, AChunkThatIsNotJsonIsLogged) {
  vantreel::testing::LogCapture logs;
  Conversion run;
  run.start();
  run.feed(sse_body({chunk(R"({"content":"a"})"), R"({"choices":[{"delta":{"content":"lost)", chunk("{}", "stop")}));
  run.end();
  EXPECT_EQ(run.events.back().type, "response.completed");
  const auto messages = logs.messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
    return m.find("Skipped an upstream chunk that is not JSON") != std::string::npos;
  }));
}

TEST(StreamConverter, ItemScopedEventsNameTheirItem) {
  Conversion run;
  run.start();
  run.feed(sse_body({chunk(R"({"reasoning_content":"r"})"), chunk(R"({"refusal":"no"})")}));
  run.end();
  auto r = run.rendered();
  std::vector<std::string> body(r.begin() + 3, r.end() - 1);
  const std::vector<std::string> expected = {
      R"(response.output_item.added {"item":{"encrypted_content":null,"id":"rs_R_0","status":"in_progress","summary":[],"type":"reasoning"},"output_index":0,"type":"response.output_item.added"})",
      R"(response.reasoning_summary_part.added {"item_id":"rs_R_0","output_index":0,"part":{"text":"","type":"summary_text"},"summary_index":0,"type":"response.reasoning_summary_part.added"})",
      R"(response.reasoning_summary_text.delta {"delta":"r","item_id":"rs_R_0","output_index":0,"summary_index":0,"type":"response.reasoning_summary_text.delta"})",
      R"(response.reasoning_summary_text.done {"item_id":"rs_R_0","output_index":0,"summary_index":0,"text":"r","type":"response.reasoning_summary_text.done"})",
      R"(response.reasoning_summary_part.done {"item_id":"rs_R_0","output_index":0,"part":{"text":"r","type":"summary_text"},"summary_index":0,"type":"response.reasoning_summary_part.done"})",
      R"(response.output_item.done {"item":{"encrypted_content":null,"id":"rs_R_0","status":"completed","summary":[{"text":"r","type":"summary_text"}],"type":"reasoning"},"output_index":0,"type":"response.output_item.done"})",
      R"(response.output_item.added {"item":{"content":[],"id":"item_R_1","phase":"final_answer","role":"assistant","status":"in_progress","type":"message"},"output_index":1,"type":"response.output_item.added"})",
      R"(response.content_part.added {"content_index":0,"item_id":"item_R_1","output_index":1,"part":{"annotations":[],"text":"","type":"output_text"},"type":"response.content_part.added"})",
      R"(response.output_text.delta {"content_index":0,"delta":"no","item_id":"item_R_1","output_index":1,"type":"response.output_text.delta"})",
      R"(response.output_text.done {"content_index":0,"item_id":"item_R_1","output_index":1,"text":"no","type":"response.output_text.done"})",
      R"(response.content_part.done {"content_index":0,"item_id":"item_R_1","output_index":1,"part":{"annotations":[],"text":"no","type":"output_text"},"type":"response.content_part.done"})",
      R"(response.output_item.done {"item":{"content":[{"annotations":[],"text":"no","type":"output_text"}],"id":"item_R_1","phase":"final_answer","role":"assistant","status":"completed","type":"message"},"output_index":1,"type":"response.output_item.done"})",
  };
  EXPECT_EQ(body, expected);
}

TEST(StreamConverter, UsageIsClampedToWhatCodexReads) {
  Conversion run;
  run.start();
  run.feed(sse_body({chunk(R"({"content":"a"})", "stop"),
                     R"({"choices":[],"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":9223372036854775808,"prompt_cache_hit_tokens":7}})"}));
  run.end();
  EXPECT_EQ(compact(run.last()["response"]["usage"]),
            R"({"input_tokens":9223372036854775807,"input_tokens_details":{"audio_tokens":0,"cached_tokens":7},"output_tokens":9223372036854775807,"output_tokens_details":{"audio_tokens":0,"reasoning_tokens":0},"total_tokens":9223372036854775807})");
}

TEST(StreamConverter, NamelessCallsAreCountedInOneLogLine) {
  testing::LogCapture capture;
  Conversion run;
  run.start();
  run.feed(sse_body({chunk(R"({"tool_calls":[{"index":0,"id":"a","function":{"arguments":"{}"}},{"index":1,"id":"b","function":{"arguments":"{}"}}]})"),
                     chunk(R"({"tool_calls":[{"index":2,"id":"c","function":{"name":"f","arguments":"{}"}}]})")}));
  run.end();
  std::vector<std::string> warnings;
  for (const auto& r : capture.records()) {
    if (r.level == log::Level::Warn) warnings.push_back(r.message);
  }
  EXPECT_EQ(warnings, std::vector<std::string>{"[CodexProxy] Skipped 2 streaming tool_call(s) with empty function name"});
  EXPECT_EQ(run.last()["response"]["output"].size(), 1u);
}

TEST(StreamConverter, AnOverlongLineFailsTheResponse) {
  for (std::size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    Conversion run;
    run.converter->set_max_line_bytes(64);
    run.start();
    const std::string line = "data: " + std::string(58 + extra, 'x');  // 64 bytes, then 65
    run.feed(line.substr(0, 30));
    run.feed(line.substr(30) + "\n");
    if (extra == 0) {
      EXPECT_FALSE(run.converter->finished());
      run.feed("data: [DONE]\n");
      run.end();
      EXPECT_EQ(run.events.back().type, "response.completed");
    } else {
      ASSERT_TRUE(run.converter->finished());
      run.check();
      EXPECT_EQ(compact(run.last()["response"]["error"]),
                R"({"code":"upstream_stream_error","message":"Upstream sent an event line longer than 64 MiB"})");
    }
  }
}


TEST(StreamConverter, ALeadingThinkBlockIsReasoning) {
  const std::vector<StreamCase> cases = {
      {"a think block split across chunks, then the answer",
       sse_body({chunk(R"({"content":"\n<thi"})"), chunk(R"({"content":"nk>Let me"})"), chunk(R"({"content":" see.</th"})"),
                 chunk(R"({"content":"ink>\n\nAns"})"), chunk(R"({"content":"wer"})", "stop")}),
       {"output_item.added 0 reasoning rs_R_0", "reasoning_summary_part.added 0", "reasoning_summary_text.delta 0 Let me",
        "reasoning_summary_text.delta 0  see.", "reasoning_summary_text.done 0", "reasoning_summary_part.done 0",
        "output_item.done 0 reasoning rs_R_0", "output_item.added 1 message item_R_1", "content_part.added 1",
        "output_text.delta 1 Ans", "output_text.delta 1 wer", "output_text.done 1", "content_part.done 1",
        "output_item.done 1 message item_R_1", "completed [ rs_R_0 item_R_1 ]"}},
      {"a think tag later in the text stays text",
       sse_body({chunk(R"({"content":"Use <think>"})"), chunk(R"({"content":" tags</think>"})", "stop")}),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 Use <think>",
        "output_text.delta 0  tags</think>", "output_text.done 0", "content_part.done 0",
        "output_item.done 0 message item_R_0", "completed [ item_R_0 ]"}},
      {"what only looked like the tag is text after all",
       sse_body({chunk(R"({"content":"<th"})"), chunk(R"({"content":"ese"})", "stop")}),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 <these", "output_text.done 0",
        "content_part.done 0", "output_item.done 0 message item_R_0", "completed [ item_R_0 ]"}},
      {"a think block the answer never closed is reasoning to the end",
       sse_body({chunk(R"({"content":"<think>hmm</thi"})", "stop")}),
       {"output_item.added 0 reasoning rs_R_0", "reasoning_summary_part.added 0", "reasoning_summary_text.delta 0 hmm",
        "reasoning_summary_text.delta 0 </thi", "reasoning_summary_text.done 0", "reasoning_summary_part.done 0",
        "output_item.done 0 reasoning rs_R_0", "completed [ rs_R_0 ]"}},
      {"reasoning under the names providers use",
       sse_body({chunk(R"({"reasoning":"a"})"), chunk(R"({"thinking":"b"})"),
                 chunk(R"({"reasoning_details":[{"type":"reasoning.text","text":"c"}]})"),
                 chunk(R"({"reasoning":"d","reasoning_details":[{"type":"reasoning.text","text":"d"}]})"), chunk("{}", "stop")}),
       {"output_item.added 0 reasoning rs_R_0", "reasoning_summary_part.added 0", "reasoning_summary_text.delta 0 a",
        "reasoning_summary_text.delta 0 b", "reasoning_summary_text.delta 0 c", "reasoning_summary_text.delta 0 d",
        "reasoning_summary_text.done 0", "reasoning_summary_part.done 0", "output_item.done 0 reasoning rs_R_0",
        "completed [ rs_R_0 ]"}},
  };
  for (const auto& c : cases) expect_stream(c);
}

}  // namespace
}  // namespace vantreel::services::codex_proxy
