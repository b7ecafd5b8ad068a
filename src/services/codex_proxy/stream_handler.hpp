#pragma once
// Conversion of one streamed Chat Completions answer into the Responses event stream.
//
// The streaming task creates one converter per answer, sets `store`, calls
// `emit_lifecycle_start`, then `feed_sse_text` with every piece of decoded upstream text, and at
// the end of the body `end_of_stream` (or `fail_response` on a stall, read error or bad bytes).
// After each call it takes the queued events with `take_events` and sends them in order. Exactly
// one terminal event ("response.completed", "response.incomplete" or "response.failed") is ever
// queued; `finished()` tells when it has been.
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

namespace vantreel::services::codex_proxy {

class SessionStore;

// One queued Responses event: its type (a fixed event name) and its data object.
struct ResponseEvent {
  std::string_view type;
  Json data;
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

  void emit_lifecycle_start();
  void feed_sse_text(std::string_view text);
  // The upstream body ended: a last line without a line feed is still handled, then the
  // response is finished (unless a "[DONE]" line already did).
  void end_of_stream();
  void finish_response();
  void fail_response(std::string_view message, std::string_view code);

  std::vector<ResponseEvent> take_events();
  // Moves the queued events into `out` (cleared first), handing its storage back for reuse.
  void take_events(std::vector<ResponseEvent>& out);
  const std::vector<ResponseEvent>& pending_events() const { return pending_events_; }
  bool finished() const { return finished_; }
  const std::string& response_id() const { return response_id_; }

  // Builds the output list of the last event (also used by tests).
  Json build_output_items() const;

 private:
  struct PendingToolCall {
    std::string id;
    std::string name;
    std::string arguments;
    std::int64_t output_index = 0;
    std::size_t arguments_sent = 0;
    bool announced = false;
  };
  struct MessagePart {
    std::int64_t output_index = 0;
    std::string text;
    Json annotations = Json::array();
  };

  void handle_sse_line(std::string_view line);
  void handle_chunk(ChunkFields& chunk);
  void queue_event(std::string_view type, Json data);
  // "response.output_item.added" / ".done" for the item at `output_index`.
  void queue_item_event(std::string_view type, std::int64_t output_index, Json item);
  // A text or refusal delta of the message item at `output_index`.
  void queue_content_delta(std::string_view type, std::int64_t output_index, const std::string& delta);
  // A lifecycle event carrying the whole response.
  void queue_response_event(std::string_view type, Json response);
  // Opens a message item at `output_index` whose first content part starts as `part`.
  void open_message(std::int64_t output_index, Json part);
  // Closes the message item at `output_index`: its text (under `key`), its part, the item.
  void close_message(std::string_view done_type, std::int64_t output_index, const char* key, const std::string& text,
                     Json part, Json item);
  void stamp_response(Json& response) const;

  void close_text();
  void close_refusal();
  void close_reasoning();
  void announce_tool_call(std::int64_t index);
  void close_tool_calls();

  Json function_call_item(const PendingToolCall& call, bool finished) const;
  Json message_item(std::int64_t index, const MessagePart& part) const;
  Json message_item(std::int64_t index, Json content, const char* status) const;
  Json refusal_item() const;
  Json reasoning_item(std::int64_t index, const std::string& text) const;
  std::string item_id(const char* prefix, std::int64_t index) const;
  const ToolOrigin* origin_of(const PendingToolCall& call) const;
  std::string joined_text() const;

  std::string response_id_;
  std::vector<Json> request_messages_;
  std::vector<MessagePart> messages_;  // every message item of the response, oldest first
  std::string refusal_;
  std::string reasoning_;
  std::string reasoning_item_text_;
  std::vector<std::int64_t> tool_call_order_;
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
  std::int64_t text_index_ = -1;
  std::int64_t refusal_index_ = -1;
  std::int64_t reasoning_index_ = -1;
  std::map<std::int64_t, PendingToolCall> tool_calls_;
  std::int64_t next_output_index_ = 0;
  bool text_open_ = false;
  bool refusal_open_ = false;
  bool reasoning_open_ = false;
  bool finished_ = false;
  bool store_ = true;
};

}  // namespace vantreel::services::codex_proxy
