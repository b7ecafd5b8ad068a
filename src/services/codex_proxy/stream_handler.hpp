#pragma once
// Conversion of one streamed Chat Completions answer into the Responses event stream.
//
// The streaming task creates one converter per answer, sets `store`, calls
// `emit_lifecycle_start`, then `feed_sse_text` with every piece of decoded upstream text, and at
// the end of the body `end_of_stream` (or `fail_response` on a stall, read error or bad bytes).
// After each call it takes the queued events, framed ("event: T\ndata: {...}\n\n" each, in
// order) with `take_sse`, and sends them in one write; `take_events` gives the same events as
// values (tests and tools that look inside them). Exactly
// one terminal event ("response.completed", "response.incomplete" or "response.failed") is ever
// queued; `finished()` tells when it has been.
//
// What Codex relies on: every item goes "added", deltas, "done" (an item-scoped event names its
// item by `item_id`), each item once; a function call is announced only once its arguments are
// whole JSON (then added, its arguments and done go out together, so Codex can start it while the
// answer goes on) or, when they never become whole, once the answer completes; a call cut off by
// a failure or a cut answer is never announced at all, so Codex cannot run it. A call id that comes
// back after its call ended is ignored when it brings the same call (a provider re-sending it) and
// starts a new call under a new id when it brings other arguments. The last event's `output` lists
// the items once each, under the ids and in the output-index order their events used. An answer
// cut by the provider ("length", "content_filter") closes its open reasoning, text and refusal
// items (done events, status "completed", so Codex keeps and shows the partial answer) and ends in
// "response.incomplete"; an error the provider sends inside the stream, or a body cut before the
// answer ended, ends in "response.failed" with the items still open left open (no done events),
// so Codex drops the half answer and asks again with a clean history. A UTF-16 surrogate pair
// split over two deltas of one field is joined; a lone surrogate becomes U+FFFD; a chunk that is
// not JSON is logged and skipped.
#include "services/codex_proxy/chunk_reader.hpp"
#include "services/codex_proxy/json.hpp"
#include "services/codex_proxy/text.hpp"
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
  // The conversation the answer belongs to (the request's "prompt_cache_key"): remembered
  // reasoning is only handed back within it.
  void set_conversation(std::string conversation) { conversation_ = std::move(conversation); }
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

  // The queued events as framed text, in order, replacing what `out` held (its storage is kept
  // for the next call); the queue is empty afterwards.
  void take_sse(std::string& out);
  // The same, cut at the end of each event (the views are valid until the next call).
  const std::vector<std::string_view>& take_sse_frames();
  // The queued events read back as values (the data as written, "type" included); the queue is
  // empty afterwards.
  std::vector<ResponseEvent> take_events();
  void take_events(std::vector<ResponseEvent>& out);
  bool finished() const { return finished_; }
  const std::string& response_id() const { return response_id_; }

  // The output list of the last event (also used by tests): every item in output-index order,
  // under the id its events used; an item still open at the end is marked "incomplete".
  Json build_output_items() const;
  // The same list as the last event of a finished answer writes it: every member in key order.
  void append_output_items(std::string& out) const;

 private:
  struct PendingToolCall {
    std::string id;
    std::string name;
    std::string arguments;
    std::int64_t output_index = -1;  // given when the call is announced
    std::size_t arguments_sent = 0;
    JsonCloseScanner scanner;
    SurrogateJoiner surrogates;
    bool done = false;        // announced and done (the two go out together)
    bool superseded = false;  // another call took its index: its own fragments have ended
    bool id_from_upstream = false;
  };
  // The frame of an open item's delta events, less the delta's text (the hot path: one event per
  // upstream text delta).
  struct DeltaFrame {
    std::string_view type;
    std::string head;  // "event: T\ndata: {...,"delta":
    std::string tail;  // ,"item_id":...,"type":"T"}\n\n
    void build(std::string_view event_type, std::string_view head_members, std::string_view item_id,
               std::int64_t output_index, std::string_view tail_members);
  };
  // One message item (answer text or refusal): open while its deltas arrive.
  struct MessageItem {
    std::int64_t output_index = -1;
    std::string id;
    std::string text;
    Json annotations = Json::array();
    DeltaFrame delta;
    bool open = false;
  };
  struct ReasoningItem {
    std::int64_t output_index = -1;
    std::string id;
    std::string text;
    DeltaFrame delta;
    bool open = false;
  };
  // A closed item as its done event wrote it, and (when that text is not in key order all
  // through, as with a provider's annotations) as the last event's output lists it: that list is
  // written with every member in key order.
  struct FinishedItem {
    std::int64_t output_index;
    std::string text;
    std::string sorted_text;  // empty when `text` is in key order
    std::string_view listed() const { return sorted_text.empty() ? std::string_view(text) : sorted_text; }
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
  // The hot path: a text delta written straight into the queue, in its item's frame.
  void queue_delta(const DeltaFrame& frame, std::string_view text);
  void queue_item_event(std::string_view type, std::int64_t output_index, Json item);
  void queue_response_event(std::string_view type, Json response);
  // An item's done event from the item's text; the item goes into the output list.
  void finish_item(std::int64_t output_index, std::string text, std::string sorted_text);
  void finish_item(std::int64_t output_index, const Json& item);

  void open_message(MessageItem& message);
  void close_message(MessageItem& message);
  void open_reasoning();
  void close_reasoning();
  void close_text();
  void close_refusal();

  // The call a fragment goes to; nothing when it re-sends a call that already ended.
  PendingToolCall* tool_call_for(const ToolCallDelta& element);
  PendingToolCall* returning_call(std::size_t slot, const ToolCallDelta& element);
  PendingToolCall& new_tool_call(const ToolCallDelta& element, bool upstream_id);
  void send_argument_delta(PendingToolCall& call);
  bool arguments_complete(const PendingToolCall& call) const;
  // Announces the call and closes it at once: added, its arguments, done.
  void close_tool_call(PendingToolCall& call);
  // Closes every named call not done yet; with `complete_only`, only those whose arguments are
  // whole JSON (the others are left out, with a log line).
  void close_tool_calls(bool complete_only);
  // A high surrogate still waiting at the end of a field goes into its item as U+FFFD.
  void flush_surrogates(SurrogateJoiner& joiner, MessageItem& message);

  Json function_call_item(const PendingToolCall& call, const char* state) const;
  Json message_item(const MessageItem& message, const char* status) const;
  Json reasoning_item(const ReasoningItem& reasoning, const char* status) const;
  std::string item_id(const char* prefix, std::int64_t index) const;
  const ToolOrigin* origin_of(const PendingToolCall& call) const;
  std::string joined_text() const;
  void remember_answer();

  std::string response_id_;
  std::string conversation_;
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
  std::vector<FinishedItem> finished_items_;  // in the order they closed
  std::string quoted_;  // scratch: a text as a JSON string
  std::string line_buffer_;
  // The queued events, framed, and where each one ends (with its type).
  std::string sse_;
  struct QueuedEvent {
    std::string_view type;
    std::size_t end;
  };
  std::vector<QueuedEvent> queued_;
  std::vector<std::string_view> frames_;
  std::string taken_;  // the text `take_sse_frames` cut
  std::optional<std::string> model_;
  std::optional<std::string> finish_reason_;
  std::optional<std::string> system_fingerprint_;
  std::optional<std::string> service_tier_;
  std::optional<Json> usage_;
  std::shared_ptr<SessionStore> session_store_;
  ChunkReader reader_;
  ChunkFields chunk_;  // reused for every line
  SurrogateJoiner content_surrogates_, reasoning_surrogates_, refusal_surrogates_;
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
