// The tool-call side of the stream converter: fragments told apart, calls announced once their
// arguments are whole, calls that come back, Codex's names for namespaced and free-form tools.
#include "helpers.hpp"
#include "stream_conversion.hpp"
#include "services/codex_proxy/session_store.hpp"
#include "services/codex_proxy/stream_handler.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace vantreel::services::codex_proxy {
namespace {

using test::brief;
using test::chunk;
using test::Conversion;
using test::expect_stream;
using test::sse_body;
using test::StreamCase;
using test::types;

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

}  // namespace
}  // namespace vantreel::services::codex_proxy
