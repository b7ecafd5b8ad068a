// The stream readers: every split of a recorded stream gives the same reply and the same pieces.
#include <gtest/gtest.h>

#include <filesystem>

#include "services/agent/llm_stream.hpp"
#include "services/codex_proxy/sse.hpp"
#include "support/file_bytes.hpp"

namespace fs = std::filesystem;
namespace ag = vantreel::services::agent;

namespace {

fs::path fixture(const std::string& name) { return fs::path(VANTREEL_LLM_FIXTURES) / name; }
bool is_chat(const std::string& name) { return name.starts_with("chat_"); }

TEST(LlmStreamTest, EverySplitOfAStreamGivesTheSameReplyAndPieces) {
  for (const char* f : {"chat_parallel.sse", "messages_thinking.sse"}) {
    SCOPED_TRACE(f);
    std::string bytes = vantreel::testing::read_all(fixture(f));
    auto protocol = is_chat(f) ? ag::LlmProtocol::OpenAiChat : ag::LlmProtocol::AnthropicMessages;
    auto read = [&](std::size_t cut, std::string& pieces) {
      ag::StreamSink sink;
      sink.on_text = [&](std::string_view t) { pieces += "T" + std::string(t); };
      sink.on_thinking = [&](std::string_view t) { pieces += "K" + std::string(t); };
      sink.on_tool_start = [&](const std::string& id, const std::string& name) { pieces += "S" + id + name; };
      sink.on_tool_args = [&](const std::string& id, std::string_view a) { pieces += "A" + id + std::string(a); };
      ag::StreamParser parser(protocol, sink);
      vantreel::services::codex_proxy::SseReader sse;
      auto on_line = [&](std::string_view l) { return parser.line(l); };
      EXPECT_TRUE(sse.feed(std::string_view(bytes).substr(0, cut), on_line));
      EXPECT_TRUE(sse.feed(std::string_view(bytes).substr(cut), on_line));
      parser.end_of_body();
      EXPECT_TRUE(parser.finished());
      return parser.reply();
    };
    std::string whole_pieces;
    ag::LlmReply whole = read(bytes.size(), whole_pieces);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
      std::string pieces;
      ASSERT_EQ(read(cut, pieces), whole) << "split at " << cut;
      ASSERT_EQ(pieces, whole_pieces) << "split at " << cut;
    }
  }
}

TEST(LlmStreamTest, ErrorsInsideTheStreamAndCutsFail) {
  struct Case {
    const char* file;
    const char* failure;
  } cases[] = {
      {"chat_error.sse", "upstream overloaded"},
      {"messages_error.sse", "Overloaded"},
      {"chat_cut.sse", "The model's stream ended before the answer was complete"},
      {"messages_cut.sse", "The model's stream ended before the answer was complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string text;
    ag::StreamSink sink;
    sink.on_text = [&](std::string_view t) { text += t; };
    ag::StreamParser parser(is_chat(c.file) ? ag::LlmProtocol::OpenAiChat : ag::LlmProtocol::AnthropicMessages, sink);
    vantreel::services::codex_proxy::SseReader sse;
    sse.feed(vantreel::testing::read_all(fixture(c.file)), [&](std::string_view l) { return parser.line(l); });
    parser.end_of_body();
    EXPECT_FALSE(parser.finished());
    EXPECT_EQ(parser.failure(), c.failure);
    EXPECT_FALSE(text.empty());  // what came before the failure was shown as it came
  }
}

}  // namespace

namespace {

// An event nested past the limit for outside JSON, wherever in the event and on each of the three
// reading paths (the Chat chunk reader, the full parse of a Chat chunk that may carry an error,
// the Anthropic events), ends the stream as malformed before any value is copied or written; its
// nesting inside an argument text is no concern of the reader's and passes as text.
TEST(LlmStreamTest, EventsNestedTooDeepEndTheStream) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    const char* name;
    ag::LlmProtocol protocol;
    std::string before, after;  // around the nesting
  } cases[] = {
      {"chat chunk", ag::LlmProtocol::OpenAiChat, R"({"choices":[{"index":0,"delta":{"content":"x"},"extra":)", "}]}"},
      {"chat chunk with an error", ag::LlmProtocol::OpenAiChat, R"({"error":{"message":"m","detail":)", "}}"},
      {"anthropic block start", ag::LlmProtocol::AnthropicMessages,
       R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"c","name":"f","input":)", "}}"},
      {"anthropic error", ag::LlmProtocol::AnthropicMessages, R"({"type":"error","error":{"message":"m","detail":)", "}}"},
  };
  for (const Case& c : cases) {
    for (std::size_t depth : {1'000u, 1'000'000u}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(depth));
      ag::StreamParser parser(c.protocol, {});
      EXPECT_FALSE(parser.line("data: " + c.before + nested(depth) + c.after));
      EXPECT_EQ(parser.failure(), "The model sent a malformed stream event");
    }
  }
  // In an argument text the nesting is a string's bytes: read as sent, refused later by the tool.
  ag::StreamParser parser(ag::LlmProtocol::AnthropicMessages, {});
  const std::string args = nested(100'000);
  for (std::string line : {std::string(R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"c","name":"f","input":{}}})"),
                           R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":")" + args + "\"}}",
                           std::string(R"(data: {"type":"message_stop"})")})
    parser.line(line);
  ASSERT_TRUE(parser.finished());
  ASSERT_EQ(parser.reply().tool_calls.size(), 1u);
  EXPECT_EQ(parser.reply().tool_calls[0].arguments, args);
}

}  // namespace
