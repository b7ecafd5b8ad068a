#pragma once
// Conversion of one streamed Chat Completions answer into the Responses event stream.
//
// The streaming task creates one converter per answer, sets `store`, calls
// `emit_lifecycle_start`, then `feed_sse_text` with every piece of decoded upstream text, and at
// the end of the body `end_of_stream` (or `fail_response` on a stall, read error or bad bytes).
// After each call it takes the queued events with `take_events` and sends them in order. Exactly
// one terminal event ("response.completed", "response.incomplete" or "response.failed") is ever
// queued; `finished()` tells when it has been.
//
// What Codex relies on: every item goes "added", deltas, "done" (an item-scoped event names its
// item by `item_id`); a function call is done as soon as its arguments are whole JSON, so Codex
// can start it while the answer goes on; a call whose arguments are not whole JSON is never
// announced as done on a failure or a cut answer; the last event's `output` lists the items
// under the ids and in the output-index order their events used. An answer cut by the provider
// ("length", "content_filter") ends in "response.incomplete" with its open items marked
// "incomplete"; an error the provider sends inside the stream, or a body cut before the answer
// ended, ends in "response.failed".
#include "services/codex_proxy/chunk_reader.hpp"
#include "services/codex_proxy/json.hpp"
#include "services/codex_proxy/tool_names.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <functional>

namespace vantreel::services::codex_proxy {

class SessionStore;

// One queued Responses event: its type (a fixed event name) and its data object.
struct ResponseEvent {
  std::string_view type;
  Json data;
};

// Tells, byte by byte, when a text that starts as a JSON object or array has just closed it.
// Cheap enough to run over every argument fragment; the closed text is then parsed once.
class JsonCloseScanner {
 public:
  // Feeds more text; true when the top-level value closed within it.
  bool feed(std::string_view text);
  bool closed() const { return closed_; }

 private:
  std::size_t depth_ = 0;
  JsonStringTracker strings_;
  bool started_ = false;
  bool closed_ = false;
  bool scalar_ = false;  // the text began with something other than "{" or "["
};

class StreamConverter {
 public:
  StreamConverter(std::shared_ptr<SessionStore> store, std::optional<std::string> model,
                  std::vector<Json> request_messages);

  // Whether the finished conversation is kept under the response id (false only when the
  // client's request had "store": false). Reasoning is remembered either way.
  void set_store(bool store) { store_ = store; }
  // Chat names of namespaced and free-form tools, so their calls go back under Codex's names.
  void set_tool_names(ToolNameMap names) { tool_names_ = std::move(names); }
  // The longest upstream line taken (64 MiB unless a test says otherwise).
  void set_max_line_bytes(std::size_t max) { max_line_bytes_ = max; }

  void emit_lifecycle_start();
  void feed_sse_text(std::string_view text);
  // The upstream body ended: a last line without a line feed is still handled; then the
  // response completes when the answer came to an end ("[DONE]" or a finish reason), and fails
  // with "upstream_stream_error" when the body was cut before either.
  void end_of_stream();
  void finish_response();
  void fail_response(std::string_view message, std::string_view code);

  std::vector<ResponseEvent> take_events();
  // Moves the queued events into `out` (cleared first), handing its storage back for reuse.
  void take_events(std::vector<ResponseEvent>& out);
  const std::vector<ResponseEvent>& pending_events() const { return pending_events_; }
  bool finished() const { return finished_; }
  const std::string& response_id() const { return response_id_; }

  // The output list of the last event (also used by tests): every item in output-index order,
  // under the id its events used; an item still open at the end is marked "incomplete".
  Json build_output_items() const;

 private:
  struct PendingToolCall {
    std::string id;
    std::string name;
    std::string arguments;
    std::int64_t output_index = 0;
    std::size_t arguments_sent = 0;
    JsonCloseScanner scanner;
    bool announced = false;
    bool done = false;
    bool id_from_upstream = false;
  };
  // One message item (answer text or refusal): open while its deltas arrive.
  struct MessageItem {
    std::int64_t output_index = -1;
    std::string id;
    std::string text;
    Json annotations = Json::array();
    bool open = false;
  };
  struct ReasoningItem {
    std::int64_t output_index = -1;
    std::string id;
    std::string text;
    bool open = false;
  };
  struct FinishedItem {
    std::int64_t output_index;
    Json item;
  };

  void handle_sse_line(std::string_view line);
  void handle_chunk(ChunkFields& chunk);
  // The steps of one chunk, in the order the conversion takes them.
  void take_chunk_metadata(ChunkFields& chunk);
  bool take_stream_error(const ChunkFields& chunk);
  static bool finishes_with_error(const ChunkFields& chunk);
  void on_reasoning(const std::string& text);
  void on_content(const std::string& text);
  void split_think(std::string_view text);
  void flush_think();
  void append_text(std::string_view text);
  void append_message_text(MessageItem& message, std::string_view text);
  void on_annotations(const Json& annotations);
  void on_refusal(const std::string& text);
  void on_tool_calls(DeltaFields& delta);

  void queue_event(std::string_view type, Json data);
  void queue_item_event(std::string_view type, std::int64_t output_index, Json item);
  void queue_response_event(std::string_view type, Json response);
  void stamp_response(Json& response) const;

  void open_message(MessageItem& message);
  void close_message(MessageItem& message);
  void open_reasoning();
  void close_reasoning();
  void close_text();
  void close_refusal();

  PendingToolCall& tool_call_for(const ToolCallDelta& element);
  void announce_tool_call(PendingToolCall& call);
  void send_argument_delta(PendingToolCall& call);
  bool arguments_complete(const PendingToolCall& call) const;
  void close_tool_call(PendingToolCall& call);
  // Closes every named call; with `complete_only`, only those whose arguments are whole JSON.
  void close_tool_calls(bool complete_only);

  Json function_call_item(const PendingToolCall& call, const char* state) const;
  Json message_item(const MessageItem& message, const char* status) const;
  Json reasoning_item(const ReasoningItem& reasoning, const char* status) const;
  std::string item_id(const char* prefix, std::int64_t index) const;
  const ToolOrigin* origin_of(const PendingToolCall& call) const;
  std::string joined_text() const;
  void remember_answer();

  std::string response_id_;
  std::vector<Json> request_messages_;
  std::vector<std::string> texts_;  // the text of every message item, oldest first
  MessageItem text_;
  MessageItem refusal_;
  ReasoningItem reasoning_item_;
  std::string reasoning_;  // all reasoning text of the response
  std::vector<PendingToolCall> tool_calls_;  // in order of first appearance
  std::map<std::int64_t, std::size_t> call_by_index_;
  std::map<std::string, std::size_t, std::less<>> call_by_id_;
  std::size_t last_call_ = 0;  // the call the last fragment went to (when there is one)
  std::vector<FinishedItem> finished_items_;
  std::string line_buffer_;
  std::vector<ResponseEvent> pending_events_;
  std::optional<std::string> model_;
  std::optional<std::string> finish_reason_;
  std::optional<std::string> system_fingerprint_;
  std::optional<std::string> service_tier_;
  std::optional<Json> usage_;
  std::shared_ptr<SessionStore> session_store_;
  ChunkReader reader_;
  ChunkFields chunk_;  // reused for every line
  ToolNameMap tool_names_;
  // A "<think>…</think>" block that opens the answer's content is reasoning (providers without a
  // reasoning parser send it inline); text that might still turn out to be a tag waits here.
  enum class ThinkState { Start, Inside, Done };
  ThinkState think_state_ = ThinkState::Start;
  std::string think_held_;
  std::size_t max_line_bytes_;
  std::int64_t next_output_index_ = 0;
  bool saw_done_ = false;
  bool finished_ = false;
  bool store_ = true;
};

}  // namespace vantreel::services::codex_proxy
