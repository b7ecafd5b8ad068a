#include "helpers.hpp"
#include "responses_validator.hpp"
#include "stream_conversion.hpp"
#include "services/codex_proxy/session_store.hpp"
#include "support/log_capture.hpp"
#include "services/codex_proxy/sse.hpp"
#include "services/codex_proxy/stream_handler.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace vantreel::services::codex_proxy {
namespace {

using test::brief;
using test::chunk;
using test::Conversion;
using test::expect_stream;
using test::render;
using test::sse_body;
using test::StreamCase;
using test::types;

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
       {kAdded, "response.content_part.added", "response.output_text.delta", "response.failed"}},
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


// A failure leaves the items it finds open without done events (Codex would keep a closed half
// answer, send it back on its retry and store it as whole); they are listed as incomplete. What
// the answer closed before the failure stays closed, and a cut call is never announced.
TEST(StreamConverter, CutsAndErrorsInsideTheStreamFailTheResponse) {
  const std::pair<std::string, std::string> reset = {"Upstream stream error: Connection reset by peer",
                                                     "upstream_stream_error"};
  const std::string reset_failed =
      R"(failed {"code":"upstream_stream_error","message":"Upstream stream error: Connection reset by peer"})";
  const std::string cut_failed =
      R"(failed {"code":"upstream_stream_error","message":"Upstream stream ended before the answer was complete"})";
  const std::vector<StreamCase> cases = {
      {"text, then the transport fails",
       sse_body({chunk(R"({"role":"assistant","content":"Hal"})"), chunk(R"({"content":"f an"})")}, false),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 Hal",
        "output_text.delta 0 f an", reset_failed + " [ item_R_0(incomplete) ]"},
       reset},
      {"a refusal, then the transport fails",
       sse_body({chunk(R"({"refusal":"I can't"})")}, false),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 I can't",
        reset_failed + " [ item_R_0(incomplete) ]"},
       reset},
      {"reasoning, then the transport fails",
       sse_body({chunk(R"({"reasoning_content":"Let me think"})")}, false),
       {"output_item.added 0 reasoning rs_R_0", "reasoning_summary_part.added 0",
        "reasoning_summary_text.delta 0 Let me think", reset_failed + " [ rs_R_0(incomplete) ]"},
       reset},
      {"reasoning beside open text, then a stall: neither is closed",
       sse_body({chunk(R"({"content":"a"})"), chunk(R"({"reasoning_content":"b"})")}, false),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 a",
        "output_item.added 1 reasoning rs_R_1", "reasoning_summary_part.added 1", "reasoning_summary_text.delta 1 b",
        R"(failed {"code":"upstream_stall","message":"stalled"} [ item_R_0(incomplete) rs_R_1(incomplete) ])"},
       std::pair<std::string, std::string>{"stalled", "upstream_stall"}},
      {"reasoning, then content that may open a think tag, then the transport fails",
       sse_body({chunk(R"({"reasoning_content":"r"})"), chunk(R"({"content":"<th"})")}, false),
       {"output_item.added 0 reasoning rs_R_0", "reasoning_summary_part.added 0", "reasoning_summary_text.delta 0 r",
        reset_failed + " [ rs_R_0(incomplete) ]"},
       reset},
      {"text closed by a tool call the transport then cuts: the text stays, the call is never announced",
       sse_body({chunk(R"({"content":"Let me look."})"),
                 chunk(R"({"tool_calls":[{"index":0,"id":"c1","function":{"name":"shell","arguments":"{\"cmd\":"}}]})")}, false),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 Let me look.",
        "output_text.done 0", "content_part.done 0", "output_item.done 0 message item_R_0", reset_failed + " [ item_R_0 ]"},
       reset},
      {"a whole call before the cut stays; the cut one is left out",
       sse_body({chunk(R"({"tool_calls":[{"index":0,"id":"c1","function":{"name":"shell","arguments":"{}"}}]})"),
                 chunk(R"({"tool_calls":[{"index":1,"id":"c2","function":{"name":"shell","arguments":"{\"cmd\":[\"l"}}]})")}, false),
       {"output_item.added 0 function_call c1", "function_call_arguments.delta 0 {}", "function_call_arguments.done 0 {}",
        "output_item.done 0 function_call c1 {}", cut_failed + " [ c1 ]"}},
      {"an error object sent inside a 200 stream, then more text",
       sse_body({chunk(R"({"content":"a"})"), R"({"error":{"message":"Provider is overloaded","code":502},"choices":[]})",
                 chunk(R"({"content":"never"})")}),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 a",
        R"(failed {"code":"server_overloaded","message":"Provider is overloaded"} [ item_R_0(incomplete) ])"}},
      {"a quota error inside the stream is shown, not retried",
       sse_body({R"({"error":{"message":"Insufficient balance","type":"insufficient_quota"}})"}),
       {R"(failed {"code":"insufficient_quota","message":"Insufficient balance"} [ ])"}},
      {"finish_reason error after text",
       sse_body({chunk(R"({"content":"a"})", "error")}),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 a",
        R"(failed {"code":"upstream_stream_error","message":"Upstream ended the answer with finish_reason \"error\""} [ item_R_0(incomplete) ])"}},
      {"the body ends before any finish reason or [DONE]",
       sse_body({chunk(R"({"content":"Hal"})")}, false),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 Hal",
        cut_failed + " [ item_R_0(incomplete) ]"}},
      {"an empty finish reason ends nothing",
       sse_body({R"({"choices":[{"delta":{"content":"a"},"finish_reason":""}]})", R"({"choices":[{"delta":{},"finish_reason":""}]})"}, false),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 a",
        cut_failed + " [ item_R_0(incomplete) ]"}},
      {"a finish reason and then the end of the body, without [DONE], completes",
       sse_body({chunk(R"({"content":"a"})"), chunk("{}", "stop")}, false),
       {"output_item.added 0 message item_R_0", "content_part.added 0", "output_text.delta 0 a", "output_text.done 0",
        "content_part.done 0", "output_item.done 0 message item_R_0", "completed [ item_R_0 ]"}},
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
