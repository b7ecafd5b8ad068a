#include "services/local_llm/anthropic_stream.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "support/anthropic_events.hpp"
#include "support/llm_streams.hpp"

namespace vantreel::services::local_llm {
namespace {

using nlohmann::json;
using vantreel::testing::Event;
using vantreel::testing::expect_well_formed;
using vantreel::testing::parse_events;
using vantreel::testing::text_of;
using vantreel::testing::sse_data;
namespace llm = vantreel::testing::llm;

std::string encode(const std::vector<std::string>& pieces, std::size_t line_limit = kStreamLineLimit) {
  AnthropicStreamEncoder enc("msg_1", line_limit);
  std::string out;
  enc.start(out);
  for (const auto& p : pieces)
    if (enc.feed(p, out) != AnthropicStreamEncoder::State::Open) break;
  enc.finish(out);
  return out;
}

std::string joined(const std::vector<std::string>& chunks) {
  std::string all;
  for (const auto& c : chunks) all += c;
  return all;
}

TEST(AnthropicStream, TextThenToolCallInOpeningOrder) {
  std::vector<std::string> chunks = {
      llm::chat_chunk({{"content", "Hel"}}), llm::chat_chunk({{"content", "lo"}}),
      llm::chat_chunk({{"tool_calls", {{{"index", 0}, {"id", "call_a"}, {"function", {{"name", "read"}, {"arguments", "{\"pa"}}}}}}}),
      llm::chat_chunk({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", "th\":"}}}}}}}),
      llm::chat_chunk({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", "\"a\"}"}}}}}}}),
      llm::chat_chunk(json::object(), "tool_calls"), sse_data("[DONE]")};
  auto events = parse_events(encode({joined(chunks)}));
  expect_well_formed(events);
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"message_start", "content_block_start", "content_block_delta",
                                             "content_block_delta", "content_block_stop", "content_block_start",
                                             "content_block_delta", "content_block_delta", "content_block_delta",
                                             "content_block_stop", "message_delta", "message_stop"}));
  EXPECT_EQ(events[0].data["message"]["id"], "msg_1");
  EXPECT_EQ(events[5].data["content_block"],
            json({{"type", "tool_use"}, {"id", "call_a"}, {"name", "read"}, {"input", json::object()}}));
  EXPECT_EQ(events[5].data["index"], 1);
  EXPECT_EQ(events[10].data["delta"]["stop_reason"], "tool_use");
  EXPECT_EQ(text_of(events), "Hello");
}

TEST(AnthropicStream, SplitAtEveryByteGivesTheSameEvents) {
  // CR LF line ends, a three-byte and a four-byte character, two tool calls, text after them.
  std::vector<std::string> chunks = llm::chat_stream({"Grüße ", "€ und 😀"}, {{"c1", "f", {{"x", "ä"}}}, {"c2", "g", {{"y", 2}}}});
  chunks.insert(chunks.end() - 2, llm::chat_chunk({{"content", "nachher"}}));
  std::string all = joined(chunks);
  std::string crlf;
  for (char c : all) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const std::string whole = encode({all});
  EXPECT_EQ(encode({crlf}), whole);
  for (std::size_t split = 1; split < all.size(); ++split) {
    SCOPED_TRACE(split);
    ASSERT_EQ(encode({all.substr(0, split), all.substr(split)}), whole);
  }
  std::vector<std::string> bytes;
  for (char c : all) bytes.emplace_back(1, c);
  EXPECT_EQ(encode(bytes), whole);

  auto events = parse_events(whole);
  expect_well_formed(events);
  EXPECT_EQ(text_of(events), "Grüße € und 😀nachher");
  int tool_blocks = 0;
  for (const auto& e : events)
    if (e.name == "content_block_start" && e.data["content_block"]["type"] == "tool_use") ++tool_blocks;
  EXPECT_EQ(tool_blocks, 2);
  EXPECT_EQ(events.back().name, "message_stop");
}

TEST(AnthropicStream, DoneInTheMiddleOfAChunkEndsTheStream) {
  std::string chunk = llm::chat_chunk({{"content", "a"}}) + sse_data("[DONE]") + llm::chat_chunk({{"content", "late"}});
  auto events = parse_events(encode({chunk, llm::chat_chunk({{"content", "later"}})}));
  expect_well_formed(events);
  EXPECT_EQ(text_of(events), "a");
}

TEST(AnthropicStream, StopReasonFollowsTheFinishReason) {
  struct Case {
    json finish;
    bool tool;
    const char* want;
  } cases[] = {
      {"stop", false, "end_turn"},     {"length", false, "max_tokens"}, {"tool_calls", true, "tool_use"},
      {nullptr, false, "end_turn"},    {nullptr, true, "tool_use"},     {"stop", true, "tool_use"},
      {"content_filter", false, "content_filter"}, {"length", true, "max_tokens"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.finish.dump() + (c.tool ? " with a tool call" : ""));
    std::vector<std::string> chunks = {llm::chat_chunk({{"content", "x"}})};
    if (c.tool)
      chunks.push_back(llm::chat_chunk({{"tool_calls", {{{"id", "t"}, {"function", {{"name", "f"}, {"arguments", "{}"}}}}}}}));
    chunks.push_back(llm::chat_chunk(json::object(), c.finish));
    auto events = parse_events(encode(chunks));
    expect_well_formed(events);
    EXPECT_EQ(events[events.size() - 2].data["delta"]["stop_reason"], c.want);
  }
}

// llama-server's usage chunk (no choices, after the finish) reaches message_delta as the
// whole-answer converter maps it; without one the counts stay 0.
TEST(AnthropicStream, UsageOfTheLastChunkGoesIntoMessageDelta) {
  const std::string usage_chunk =
      sse_data(R"({"choices":[],"usage":{"completion_tokens":7,"prompt_tokens":30,"total_tokens":37,)"
               R"("prompt_tokens_details":{"cached_tokens":12}}})");
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    json want;
  } cases[] = {
      {"with cached tokens",
       {llm::chat_chunk({{"content", "x"}}), llm::chat_chunk(json::object(), "stop"), usage_chunk, sse_data("[DONE]")},
       {{"input_tokens", 18}, {"output_tokens", 7}, {"cache_read_input_tokens", 12}}},
      {"without details",
       {llm::chat_chunk({{"content", "x"}}), sse_data(R"({"choices":[],"usage":{"completion_tokens":2,"prompt_tokens":5}})")},
       {{"input_tokens", 5}, {"output_tokens", 2}}},
      {"none reported", {llm::chat_chunk({{"content", "x"}}), llm::chat_chunk(json::object(), "stop")}, {{"output_tokens", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto events = parse_events(encode({joined(c.chunks)}));
    expect_well_formed(events);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].name, "message_delta");
    EXPECT_EQ(events[events.size() - 2].data["usage"], c.want);
    EXPECT_EQ(events[0].data["message"]["usage"], json({{"input_tokens", 0}, {"output_tokens", 0}}));
  }
}

TEST(AnthropicStream, UnusualPiecesStayWellFormed) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string text;
    int blocks;
  } cases[] = {
      {"no [DONE], no data lines", {"{\"id\":\"x\",\"choices\":[]}"}, "", 1},
      {"reasoning only, comments, events, data without blank",
       {llm::chat_chunk({{"reasoning_content", "hmm"}}), ": ping\n\nevent: x\ndata:{\"choices\":[{\"delta\":{\"content\":\"no\"}}]}\n\n"},
       "",
       1},
      {"not JSON, no choices", {"data: {nope\n\n", "data: {\"choices\":[]}\n\n", llm::chat_chunk({{"content", "ok"}})}, "ok", 1},
      {"a repeated id opens the block again",
       {llm::chat_chunk({{"tool_calls", {{{"index", 0}, {"id", "a"}, {"function", {{"name", "f"}}}}}}}),
        llm::chat_chunk({{"tool_calls", {{{"index", 0}, {"id", "a"}, {"function", {{"arguments", "{}"}}}}}}})},
       "",
       3},
      {"arguments for a stopped block are dropped",
       {llm::chat_chunk({{"tool_calls", {{{"index", 0}, {"id", "a"}, {"function", {{"name", "f"}}}}}}}),
        llm::chat_chunk({{"tool_calls", {{{"index", 1}, {"id", "b"}, {"function", {{"name", "g"}}}}}}}),
        llm::chat_chunk({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", "{}"}}}}}}})},
       "",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto events = parse_events(encode(c.chunks));
    expect_well_formed(events);
    EXPECT_EQ(text_of(events), c.text);
    int starts = 0;
    for (const auto& e : events) starts += e.name == "content_block_start";
    EXPECT_EQ(starts, c.blocks);
    EXPECT_EQ(events.back().name, "message_stop");
  }
}

TEST(AnthropicStream, FailuresEndWithAnErrorEventNotAMessageEnd) {
  // A line that outgrows the limit, and a failure llama-server reports inside the stream.
  std::string huge = "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(200, 'x');
  std::string error = sse_data(R"({"error":{"code":500,"message":"context overflow","type":"server_error"}})");
  for (const auto& [name, chunks] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"line limit", {llm::chat_chunk({{"content", "a"}}), huge, huge}},
           {"upstream error", {llm::chat_chunk({{"content", "a"}}), error, llm::chat_chunk({{"content", "b"}})}}}) {
    SCOPED_TRACE(name);
    AnthropicStreamEncoder enc("msg_1", 256);
    std::string out;
    enc.start(out);
    AnthropicStreamEncoder::State state = AnthropicStreamEncoder::State::Open;
    for (const auto& c : chunks) state = enc.feed(c, out);
    enc.finish(out);  // writes nothing after a failure
    EXPECT_EQ(state, AnthropicStreamEncoder::State::Failed);
    auto events = parse_events(out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "error");
    EXPECT_EQ(events.back().data["type"], "error");
    EXPECT_EQ(events.back().data["error"]["type"], "api_error");
    for (const auto& e : events) EXPECT_NE(e.name, "message_stop");
    EXPECT_EQ(text_of(events), "a");
  }
  EXPECT_EQ(parse_events(anthropic_error_event("upstream said \"no\""))[0].data["error"]["message"], "upstream said \"no\"");
}

// Where the reads were cut never decides whether a long line passes: a line over the limit fails
// whether it arrives in one read or in many, also when invalid bytes (each read as U+FFFD) and NUL
// bytes make it long (the shape of two fuzz findings).
TEST(AnthropicStream, TheLineLimitHoldsWhereverTheReadsWereCut) {
  const std::string invalid_run = std::string(60, '\xCF') + std::string(40, '\x80') + std::string(20, '\0');
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a long data line", sse_data(R"({"choices":[{"delta":{"content":")" + std::string(300, 'x') + R"("}}]})")},
      {"invalid UTF-8 and NUL bytes before a chunk", invalid_run + "\n" + sse_data(R"({"choices":[{"delta":{"content":"Hi"}}]})")},
      {"a short line after invalid bytes", std::string(30, '\xFF') + "\ndata: [DONE]\n\n"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    const std::string whole = encode({body}, 256);
    for (std::size_t split = 1; split < body.size(); ++split) {
      SCOPED_TRACE(split);
      ASSERT_EQ(encode({body.substr(0, split), body.substr(split)}, 256), whole);
    }
    std::vector<std::string> bytes;
    for (char c : body) bytes.emplace_back(1, c);
    EXPECT_EQ(encode(bytes, 256), whole);
  }
  // The long line fails the stream even when it came whole.
  EXPECT_NE(encode({cases[0].second}, 256).find("event: error"), std::string::npos);
}

TEST(AnthropicStream, ResponseHeadNamesTheOriginOnlyWhenGiven) {
  EXPECT_EQ(sse_response_head(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
  EXPECT_NE(sse_response_head("http://localhost:5173").find("Access-Control-Allow-Origin: http://localhost:5173\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vantreel::services::local_llm
