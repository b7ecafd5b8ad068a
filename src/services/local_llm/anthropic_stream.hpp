#pragma once
// Re-encoding of llama-server's streamed Chat Completions answer (server-sent events, bytes as they
// arrive) into the Anthropic Messages event stream. Pure: bytes in, event text out; the route
// writes what comes out.
//
// The stream opens with message_start and an empty text block at index 0. Text pieces go to the
// open text block; a tool-call piece with an id opens a tool_use block. Blocks are numbered in the
// order they open and each is stopped exactly once, before the next one opens: text after a tool
// call opens a new text block, and a tool call's arguments go to its own block while it is open
// (pieces for a tool call whose block was already stopped cannot be placed and are dropped). The
// end stops the open block, then message_delta carries the stop reason (finish reasons mapped as
// for whole answers; tool calls without a finish reason end as "tool_use") and the usage, then
// message_stop. llama-server reports usage (when asked: the route's request asks) in a chunk of
// its own after the last choice, so message_start carries zeros and message_delta the whole
// message's counts as the whole-answer converter maps them (input, output, cache reads), or an
// output count of 0 when none came.
//
// A tool call whose arguments nest deeper than the program's limit for outside JSON (256 levels)
// ends the stream with an "error" event before the piece that goes too deep: the client sees a
// failure, never a call with part of its input.
//
// A multi-byte character split between reads is carried over whole. A line longer than the line
// limit (finished or not: how the reads were cut never matters) ends the stream with an Anthropic
// "error" event, never as a normal end; so do
// a broken upstream and an upstream error status (`error_event`), which clients show as errors.
#include <nlohmann/json.hpp>

#include "utils/json_string.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantreel::services::local_llm {

inline constexpr std::size_t kStreamLineLimit = 1024 * 1024;

// "HTTP/1.1 200 OK" with the event-stream headers; Access-Control-Allow-Origin only when given.
std::string sse_response_head(std::string_view allow_origin = {});

// "event: error" with {"error":{"message","type"},"type":"error"}.
std::string anthropic_error_event(std::string_view message, std::string_view type = "api_error");

class AnthropicStreamEncoder {
 public:
  enum class State { Open, Done, Failed };

  explicit AnthropicStreamEncoder(std::string message_id, std::size_t line_limit = kStreamLineLimit);

  // message_start and the text block's start.
  void start(std::string& out);
  // Appends the events that these bytes complete. After Done (the "[DONE]" payload) or Failed
  // (a line over the limit, with its error event written) more bytes are ignored.
  State feed(std::string_view bytes, std::string& out);
  // The closing events (stop of the open block, message_delta, message_stop); nothing when Failed.
  void finish(std::string& out);
  State state() const { return state_; }
  // The stop reason message_delta carries, as things stand.
  std::string stop_reason() const;

 private:
  void process_line(std::string_view line, std::string& out);
  void on_chunk(std::string_view payload, std::string& out);
  void open_block(std::string& out, std::string_view content_block_json, bool text);
  void stop_open_block(std::string& out);
  void fail_long_line(std::string& out);
  void fail(std::string& out, std::string text);

  std::string message_id_;
  std::size_t line_limit_;
  std::string carry_;  // the bytes of a character that the next read completes
  std::string line_;   // text not yet cut into lines
  State state_ = State::Open;
  bool finished_ = false;
  std::string finish_reason_;
  bool has_finish_reason_ = false;
  bool saw_tool_call_ = false;
  nlohmann::json usage_;  // the upstream's last usage object; null until one came

  std::int64_t next_index_ = 0;    // the index the next block takes
  std::int64_t open_index_ = -1;   // the open block, -1 when none
  bool open_is_text_ = false;
  std::uint64_t open_tool_ = 0;    // the upstream tool-call index of the open tool block
  std::uint64_t current_tool_ = 0;
  json_string::NestingWatch open_tool_nesting_;  // the open tool block's arguments so far
};

}  // namespace vantreel::services::local_llm
