#pragma once
// The two streamed answer formats of the agent's model, read line by line into one reply.
//
// Both readers take the lines of an SSE body (the SseReader of codex_proxy cuts them) and report
// each piece to a `StreamSink` as it arrives: text, thinking, the start of a tool call and each
// piece of its argument text. The reply they build holds the whole text, the thinking with its
// signature, the tool calls in their order (id, name, argument text as streamed), the stop reason
// and the usage. A provider's error inside the stream ends the reading with its text; a stream that
// ends before its closing event is a failure too, so a cut is never taken for a whole answer.
// The argument text is kept as sent: it is not repaired here.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::services::codex_proxy {
class ChunkReader;
struct ChunkFields;
}  // namespace vantreel::services::codex_proxy

namespace vantreel::services::agent {

struct LlmToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text as the model streamed it
  bool operator==(const LlmToolCall&) const = default;
};

struct LlmUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  bool operator==(const LlmUsage&) const = default;
};

struct LlmReply {
  std::string text;
  std::string thinking;
  std::optional<std::string> signature;
  std::vector<LlmToolCall> tool_calls;
  std::string stop_reason;
  LlmUsage usage;
  bool operator==(const LlmReply&) const = default;
};

// Callbacks for the pieces of an answer as they arrive; every member may be empty.
struct StreamSink {
  std::function<void(std::string_view)> on_text;
  std::function<void(std::string_view)> on_thinking;
  std::function<void(const std::string& id, const std::string& name)> on_tool_start;
  std::function<void(const std::string& id, std::string_view args)> on_tool_args;
};

enum class LlmProtocol { OpenAiChat, AnthropicMessages };

class StreamParser {
 public:
  StreamParser(LlmProtocol protocol, StreamSink sink);
  ~StreamParser();
  StreamParser(StreamParser&&) noexcept;

  // One SSE line (without its line end). False once the stream has failed or finished.
  bool line(std::string_view line);
  // The stream's bytes ended: the reply, or the failure text.
  bool finished() const { return finished_; }
  const std::optional<std::string>& failure() const { return failure_; }
  // Call after the body ended; sets a failure when the closing event never came.
  void end_of_body();
  LlmReply& reply() { return reply_; }

 private:
  void event(std::string_view data);
  void openai_chunk(std::string_view data);
  void openai_fast(std::string_view data);
  void anthropic_event(std::string_view data);
  void fail(std::string text);

  LlmProtocol protocol_;
  StreamSink sink_;
  LlmReply reply_;
  std::string event_name_;
  // OpenAI tool calls by their index; Anthropic blocks by theirs (-1: not a tool block).
  std::vector<int> slot_of_index_;
  bool finished_ = false;
  bool saw_data_ = false;
  std::optional<std::string> failure_;
  std::unique_ptr<codex_proxy::ChunkReader> chunk_reader_;
  std::unique_ptr<codex_proxy::ChunkFields> chunk_;
};

}  // namespace vantreel::services::agent
