#include "services/codex_proxy/stream_handler.hpp"

#include "services/codex_proxy/stream_handler_detail.hpp"

#include "services/codex_proxy/errors.hpp"
#include "services/codex_proxy/ids.hpp"
#include "services/codex_proxy/session_store.hpp"
#include "services/codex_proxy/sse.hpp"
#include "services/codex_proxy/text.hpp"
#include "services/codex_proxy/usage.hpp"
#include "utils/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <chrono>
#include <iterator>

namespace vantreel::services::codex_proxy {
namespace {

using namespace std::string_view_literals;
using detail::event_object;
using detail::kLogTarget;

constexpr std::string_view kCutMessage = "Upstream stream ended before the answer was complete";
constexpr std::string_view kFinishErrorMessage = "Upstream ended the answer with finish_reason \"error\"";
constexpr std::string_view kStreamErrorCode = "upstream_stream_error";

std::int64_t unix_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// Whether every object in the value has its members in key order.
bool keys_in_order(const Json& value) {
  if (value.is_object()) {
    const std::string* last = nullptr;
    for (const auto& [key, element] : value.get_ref<const Json::object_t&>()) {
      if (last != nullptr && !(*last < key)) return false;
      if (!keys_in_order(element)) return false;
      last = &key;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (!keys_in_order(element)) return false;
    }
  }
  return true;
}

void append_number(std::string& out, std::int64_t n) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, r.ptr);
}

// `,"key":n,` — a number member after a string one, followed by the next member.
void append_index_member(std::string& out, std::string_view key, std::int64_t n) {
  char digits[24];
  out.append(",\""sv);
  out.append(key);
  out.append("\":"sv);
  const auto r = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, r.ptr);
  out.push_back(',');
}

// The end of every event: its type, which sorts after every other member, and the frame's close.
void append_event_end(std::string& out, std::string_view type) {
  out.append("\"type\":"sv);
  append_json_string(out, type);
  out.append("}\n\n"sv);
}

// A delta's text with surrogate pairs split over two deltas joined (see SurrogateJoiner).
void mend_surrogates(SurrogateJoiner& joiner, std::string& text) {
  const std::string_view mended = joiner.mend(text);
  if (mended.data() != text.data() || mended.size() != text.size()) text.assign(mended);
}

}  // namespace

StreamConverter::StreamConverter(std::shared_ptr<SessionStore> store, std::optional<std::string> model,
                                 std::vector<Json> request_messages)
    : response_id_(new_response_id()),
      request_messages_(std::move(request_messages)),
      model_(std::move(model)),
      session_store_(std::move(store)),
      max_line_bytes_(kMaxSseLineBytes) {
  reader_.set_keep_lone_surrogates(true);
}

void StreamConverter::take_sse(std::string& out) {
  out.clear();
  out.swap(sse_);
  queued_.clear();
}

const std::vector<std::string_view>& StreamConverter::take_sse_frames() {
  taken_.clear();
  taken_.swap(sse_);
  frames_.clear();
  std::size_t start = 0;
  for (const auto& q : queued_) {
    frames_.push_back(std::string_view(taken_).substr(start, q.end - start));
    start = q.end;
  }
  queued_.clear();
  return frames_;
}

std::vector<ResponseEvent> StreamConverter::take_events() {
  std::vector<ResponseEvent> out;
  take_events(out);
  return out;
}

void StreamConverter::take_events(std::vector<ResponseEvent>& out) {
  out.clear();
  std::vector<std::string_view> types;
  for (const auto& q : queued_) types.push_back(q.type);
  const auto& frames = take_sse_frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // "event: T\ndata: JSON\n\n"
    std::string_view frame = frames[i];
    const std::size_t data = frame.find("\ndata: ") + 7;
    out.push_back(ResponseEvent{types[i], Json::parse(frame.substr(data, frame.size() - 2 - data))});
  }
}

// Every event's type is written here, once. It goes last: every other member of every event
// sorts before "type", so the members stay in key order.
void StreamConverter::queue_event(std::string_view type, Json data) {
  assert(data.empty() || data.get_ref<Json::object_t&>().back().first < "type");
  data["type"] = type;
  sse_.append("event: "sv);
  sse_.append(type);
  sse_.append("\ndata: "sv);
  append_compact(sse_, data);
  sse_.append("\n\n"sv);
  queued_.push_back(QueuedEvent{type, sse_.size()});
}

// The frame of an item's delta events around the delta's text, written once when the item opens:
// `head_members` come before "delta", `tail_members` after "item_id" and "output_index".
void StreamConverter::DeltaFrame::build(std::string_view event_type, std::string_view head_members,
                                        std::string_view item_id, std::int64_t output_index,
                                        std::string_view tail_members) {
  type = event_type;
  head.assign("event: "sv);
  head.append(event_type);
  head.append("\ndata: {"sv);
  head.append(head_members);
  head.append("\"delta\":"sv);
  tail.assign(",\"item_id\":"sv);
  append_json_string(tail, item_id);
  append_index_member(tail, "output_index", output_index);
  tail.append(tail_members);
  append_event_end(tail, event_type);
}

void StreamConverter::queue_delta(const DeltaFrame& frame, std::string_view text) {
  sse_.append(frame.head);
  append_json_string(sse_, text);
  sse_.append(frame.tail);
  queued_.push_back(QueuedEvent{frame.type, sse_.size()});
}

void StreamConverter::queue_item_event(std::string_view type, std::int64_t output_index, Json item) {
  Json data = event_object(2);
  data["item"] = std::move(item);
  data["output_index"] = output_index;
  queue_event(type, std::move(data));
}

void StreamConverter::queue_response_event(std::string_view type, Json response) {
  Json data = event_object(1);
  data["response"] = std::move(response);
  queue_event(type, std::move(data));
}

void StreamConverter::finish_item(std::int64_t output_index, const Json& item) {
  finish_item(output_index, compact(item), keys_in_order(item) ? std::string() : compact(sorted_keys(item)));
}

void StreamConverter::finish_item(std::int64_t output_index, std::string text, std::string sorted_text) {
  static constexpr std::string_view kType = "response.output_item.done";
  sse_.append("event: response.output_item.done\ndata: {\"item\":"sv);
  sse_.append(text);
  append_index_member(sse_, "output_index", output_index);
  append_event_end(sse_, kType);
  queued_.push_back(QueuedEvent{kType, sse_.size()});
  finished_items_.push_back(FinishedItem{output_index, std::move(text), std::move(sorted_text)});
}

std::string StreamConverter::item_id(const char* prefix, std::int64_t index) const {
  return fmt::format("{}_{}_{}", prefix, response_id_, index < 0 ? 0 : index);
}

// The three opening events differ only in their type and status, and every stream sends them:
// each is written straight as text, its members in key order as queue_event would write them,
// rather than built as a value first.
void StreamConverter::emit_lifecycle_start() {
  static constexpr std::pair<std::string_view, std::string_view> kOpening[] = {
      {"response.queued", "queued"},
      {"response.created", "in_progress"},
      {"response.in_progress", "in_progress"},
  };
  sse_.reserve(sse_.size() + 3 * (160 + response_id_.size() + (model_ ? model_->size() : 0)));
  for (const auto& [type, status] : kOpening) {
    char digits[24];
    sse_.append("event: "sv);
    sse_.append(type);
    sse_.append("\ndata: {\"response\":{\"created_at\":"sv);
    const auto r = std::to_chars(digits, digits + sizeof digits, unix_seconds());
    sse_.append(digits, r.ptr);
    sse_.append(",\"id\":"sv);
    append_json_string(sse_, response_id_);
    if (model_) {
      sse_.append(",\"model\":"sv);
      append_json_string(sse_, *model_);
    }
    sse_.append(",\"object\":\"response\",\"output\":[],\"status\":"sv);
    append_json_string(sse_, status);
    sse_.append("},"sv);
    append_event_end(sse_, type);
    queued_.push_back(QueuedEvent{type, sse_.size()});
  }
}

void StreamConverter::feed_sse_text(std::string_view text) {
  if (finished_) return;
  std::size_t start = 0;
  while (!finished_) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) break;
    if (line_buffer_.size() + (nl - start) > max_line_bytes_) {
      fail_response(kSseLineTooLongMessage, kStreamErrorCode);
      break;
    }
    if (line_buffer_.empty()) {
      handle_sse_line(text.substr(start, nl - start));
    } else {
      line_buffer_.append(text.substr(start, nl - start));
      std::string line;
      line.swap(line_buffer_);
      handle_sse_line(line);
    }
    start = nl + 1;
  }
  if (!finished_ && line_buffer_.size() + (text.size() - start) > max_line_bytes_) {
    fail_response(kSseLineTooLongMessage, kStreamErrorCode);
  }
  if (finished_) {
    std::string().swap(line_buffer_);
    return;
  }
  line_buffer_.append(text.substr(start));
}

void StreamConverter::end_of_stream() {
  if (!finished_ && !line_buffer_.empty()) {
    std::string line;
    line.swap(line_buffer_);
    handle_sse_line(line);
  }
  if (finished_) return;
  // A body that stops before "[DONE]" and before any finish reason was cut: finishing it would
  // hand Codex a truncated answer (or a cut-off tool call) as a whole one.
  if (!saw_done_ && !finish_reason_) {
    fail_response(kCutMessage, kStreamErrorCode);
    return;
  }
  finish_response();
}

void StreamConverter::handle_sse_line(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, 5) != "data:") return;
  std::string_view payload = trim_unicode_space(line.substr(5));
  if (payload == "[DONE]") {
    saw_done_ = true;
    finish_response();
    return;
  }
  if (payload.empty()) return;
  if (!reader_.read(payload, chunk_)) {
    log::warnf(kLogTarget, "[CodexProxy] Skipped an upstream chunk that is not JSON ({} bytes)", payload.size());
    return;
  }
  handle_chunk(chunk_);
}

void StreamConverter::handle_chunk(ChunkFields& chunk) {
  if (take_stream_error(chunk)) return;
  const bool finish_error = finishes_with_error(chunk);
  take_chunk_metadata(chunk);  // usage, finish reason, fingerprint, tier
  if (chunk.has_choice && chunk.delta_seen && chunk.delta.is_object) {
    DeltaFields& d = chunk.delta;
    // A text needs mending only when the reader kept a lone surrogate or one waits for its half.
    if (d.lone_surrogates || reasoning_surrogates_.pending()) mend_surrogates(reasoning_surrogates_, d.reasoning);
    if (d.has_content && (d.lone_surrogates || content_surrogates_.pending())) {
      mend_surrogates(content_surrogates_, d.content);
    }
    if (d.has_refusal && (d.lone_surrogates || refusal_surrogates_.pending())) {
      mend_surrogates(refusal_surrogates_, d.refusal);
    }
    on_reasoning(d.reasoning);
    if (d.has_content) on_content(d.content);
    if (d.has_annotations) on_annotations(d.annotations);
    if (d.has_refusal) on_refusal(d.refusal);
    if (d.has_tool_calls) on_tool_calls(d);
  }
  if (finish_error) fail_response(kFinishErrorMessage, kStreamErrorCode);
}

// An error object sent as a chunk (with HTTP 200, as providers do on overload): the answer fails,
// classified like an error reply.
bool StreamConverter::take_stream_error(const ChunkFields& chunk) {
  const Json& error = chunk.error;
  if (error.is_null() || (error.is_boolean() && !error.get<bool>())) return false;
  Json failure = classify_stream_error(error);
  const std::string& code = failure["error"]["code"].get_ref<const std::string&>();
  const std::string& message = failure["error"]["message"].get_ref<const std::string&>();
  log::errorf(kLogTarget, "[CodexProxy] Upstream sent an error inside the stream ({}): {}", code, message);
  fail_response(message, code);
  return true;
}

bool StreamConverter::finishes_with_error(const ChunkFields& chunk) {
  return chunk.has_choice && chunk.finish_reason && *chunk.finish_reason == "error";
}

void StreamConverter::take_chunk_metadata(ChunkFields& chunk) {
  if (chunk.usage_seen && !chunk.usage.is_null()) usage_ = std::move(chunk.usage);
  // Only a non-empty finish reason ends an answer: some providers send "" on every chunk.
  // Copied, not moved: the chunk's texts keep their storage for the next chunk.
  if (chunk.has_choice && chunk.finish_reason && !chunk.finish_reason->empty() && *chunk.finish_reason != "error") {
    finish_reason_ = *chunk.finish_reason;
  }
  if (chunk.system_fingerprint) system_fingerprint_ = *chunk.system_fingerprint;
  if (chunk.service_tier) service_tier_ = *chunk.service_tier;
}

// Reasoning opens an item of its own and closes nothing.
void StreamConverter::on_reasoning(const std::string& text) {
  if (text.empty()) return;
  if (!reasoning_item_.open) open_reasoning();
  reasoning_ += text;
  reasoning_item_.text += text;
  queue_delta(reasoning_item_.delta, text);
}

void StreamConverter::on_content(const std::string& text) {
  if (text.empty()) return;
  if (think_state_ == ThinkState::Done) {
    append_text(text);
  } else {
    split_think(text);
  }
}

// The opening of the answer's content, until it is known whether it begins with "<think>" (blanks
// before it allowed); inside the block, everything up to "</think>" (either tag may be split
// across chunks). "<think>" later in the text is text.
void StreamConverter::split_think(std::string_view text) {
  static constexpr std::string_view kOpen = "<think>";
  static constexpr std::string_view kClose = "</think>";
  think_held_.append(text);
  if (think_state_ == ThinkState::Start) {
    const std::string_view held = think_held_;
    const std::size_t lead = held.find_first_not_of(" \t\r\n");
    if (lead == std::string_view::npos) return;  // only blanks so far
    const std::string_view rest = held.substr(lead);
    if (rest.size() < kOpen.size() && kOpen.substr(0, rest.size()) == rest) return;  // may still be the tag
    if (rest.substr(0, kOpen.size()) != kOpen) {
      think_state_ = ThinkState::Done;
      std::string all;
      all.swap(think_held_);
      append_text(all);
      return;
    }
    think_state_ = ThinkState::Inside;
    think_held_.erase(0, lead + kOpen.size());
  }
  const std::size_t close = think_held_.find(kClose);
  if (close != std::string::npos) {
    std::string after = think_held_.substr(close + kClose.size());
    think_held_.resize(close);
    std::string reasoning;
    reasoning.swap(think_held_);
    think_state_ = ThinkState::Done;
    on_reasoning(reasoning);
    const std::size_t start = after.find_first_not_of(" \t\r\n");
    if (start != std::string::npos) append_text(std::string_view(after).substr(start));
    return;
  }
  // Hold back a tail that could begin the closing tag; the rest is reasoning now.
  std::size_t keep = 0;
  for (std::size_t k = std::min(kClose.size() - 1, think_held_.size()); k > 0; --k) {
    if (std::string_view(think_held_).substr(think_held_.size() - k) == kClose.substr(0, k)) {
      keep = k;
      break;
    }
  }
  std::string reasoning = think_held_.substr(0, think_held_.size() - keep);
  think_held_.erase(0, think_held_.size() - keep);
  on_reasoning(reasoning);
}

// Text held back by the "<think>" check goes out as what it turned out to be.
void StreamConverter::flush_think() {
  if (think_held_.empty()) return;
  std::string held;
  held.swap(think_held_);
  if (think_state_ == ThinkState::Start) {
    think_state_ = ThinkState::Done;
    append_text(held);
  } else if (think_state_ == ThinkState::Inside) {
    on_reasoning(held);
  }
}

// Inline: one runs for every text delta of the stream, written straight into the queue.
inline void StreamConverter::append_message_text(MessageItem& message, std::string_view text) {
  message.text += text;
  queue_delta(message.delta, text);
}

// Answer text closes an open reasoning and refusal item and goes on in the open message item.
void StreamConverter::append_text(std::string_view text) {
  if (text.empty()) return;
  close_reasoning();
  close_refusal();
  if (!text_.open) open_message(text_);
  append_message_text(text_, text);
}

// Annotations belong to the open message item; with none open there is nothing to hold them.
void StreamConverter::on_annotations(const Json& annotations) {
  if (!text_.open) return;
  for (const auto& a : annotations) {
    if (a.is_object()) text_.annotations.push_back(a);
  }
}

// A refusal is a message item of its own whose text Codex shows as answer text (its content
// items have no refusal type). It closes an open reasoning and message item.
void StreamConverter::on_refusal(const std::string& text) {
  if (text.empty()) return;
  flush_think();
  close_reasoning();
  close_text();
  if (!refusal_.open) open_message(refusal_);
  append_message_text(refusal_, text);
}

void StreamConverter::flush_surrogates(SurrogateJoiner& joiner, MessageItem& message) {
  const std::string_view rest = joiner.flush();
  if (!rest.empty() && message.open) append_message_text(message, rest);
}

void StreamConverter::open_message(MessageItem& message) {
  const std::int64_t n = next_output_index_++;
  message.output_index = n;
  message.id = item_id("item", n);
  message.delta.build("response.output_text.delta", "\"content_index\":0,", message.id, n, {});
  message.text.clear();
  message.annotations = Json::array();
  message.open = true;
  // The two opening events as queue_event would write message_item(message, "in_progress") and
  // an empty part.
  static constexpr std::string_view kAdded = "response.output_item.added";
  static constexpr std::string_view kPartAdded = "response.content_part.added";
  sse_.append("event: response.output_item.added\ndata: {\"item\":{\"content\":[],\"id\":"sv);
  append_json_string(sse_, message.id);
  sse_.append(",\"phase\":\"final_answer\",\"role\":\"assistant\",\"status\":\"in_progress\",\"type\":\"message\"}"sv);
  append_index_member(sse_, "output_index", n);
  append_event_end(sse_, kAdded);
  queued_.push_back(QueuedEvent{kAdded, sse_.size()});
  sse_.append("event: response.content_part.added\ndata: {\"content_index\":0,\"item_id\":"sv);
  append_json_string(sse_, message.id);
  append_index_member(sse_, "output_index", n);
  sse_.append("\"part\":{\"annotations\":[],\"text\":\"\",\"type\":\"output_text\"},"sv);
  append_event_end(sse_, kPartAdded);
  queued_.push_back(QueuedEvent{kPartAdded, sse_.size()});
}

void StreamConverter::close_message(MessageItem& message) {
  if (!message.open) return;
  const std::int64_t i = message.output_index;
  // The closing events as queue_event would write them, the text escaped once: it goes into the
  // text's done event, the part's, the item's and the last event's output.
  quoted_.clear();
  append_json_string(quoted_, message.text);
  std::string part;
  part.reserve(quoted_.size() + 64);
  part.append("{\"annotations\":"sv);
  append_compact(part, message.annotations);
  part.append(",\"text\":"sv);
  part.append(quoted_);
  part.append(",\"type\":\"output_text\"}"sv);
  auto open_event = [&](std::string_view type) {
    sse_.append("event: "sv);
    sse_.append(type);
    sse_.append("\ndata: {\"content_index\":0,\"item_id\":"sv);
    append_json_string(sse_, message.id);
    append_index_member(sse_, "output_index", i);
  };
  static constexpr std::string_view kTextDone = "response.output_text.done";
  static constexpr std::string_view kPartDone = "response.content_part.done";
  open_event(kTextDone);
  sse_.append("\"text\":"sv);
  sse_.append(quoted_);
  sse_.push_back(',');
  append_event_end(sse_, kTextDone);
  queued_.push_back(QueuedEvent{kTextDone, sse_.size()});
  open_event(kPartDone);
  sse_.append("\"part\":"sv);
  sse_.append(part);
  sse_.push_back(',');
  append_event_end(sse_, kPartDone);
  queued_.push_back(QueuedEvent{kPartDone, sse_.size()});
  // message_item(message, "completed") as text.
  std::string item;
  item.reserve(part.size() + message.id.size() + 96);
  item.append("{\"content\":["sv);
  item.append(part);
  item.append("],\"id\":"sv);
  append_json_string(item, message.id);
  item.append(",\"phase\":\"final_answer\",\"role\":\"assistant\",\"status\":\"completed\",\"type\":\"message\"}"sv);
  finish_item(i, std::move(item),
              keys_in_order(message.annotations) ? std::string() : compact(sorted_keys(message_item(message, "completed"))));
  message.open = false;
}

void StreamConverter::close_text() {
  if (!text_.open) return;
  if (think_state_ == ThinkState::Done) flush_surrogates(content_surrogates_, text_);
  texts_.push_back(text_.text);
  close_message(text_);
}

void StreamConverter::close_refusal() {
  flush_surrogates(refusal_surrogates_, refusal_);
  close_message(refusal_);
}

void StreamConverter::open_reasoning() {
  const std::int64_t n = next_output_index_++;
  reasoning_item_.output_index = n;
  reasoning_item_.id = item_id("rs", n);
  reasoning_item_.delta.build("response.reasoning_summary_text.delta", {}, reasoning_item_.id, n,
                              "\"summary_index\":0,");
  reasoning_item_.text.clear();
  reasoning_item_.open = true;
  queue_item_event("response.output_item.added", n, reasoning_item(reasoning_item_, "in_progress"));
  Json part_added = event_object(4);
  part_added["item_id"] = reasoning_item_.id;
  part_added["output_index"] = n;
  part_added["part"] = Json::object({{"text", ""}, {"type", "summary_text"}});
  part_added["summary_index"] = 0;
  queue_event("response.reasoning_summary_part.added", std::move(part_added));
}

void StreamConverter::close_reasoning() {
  if (!reasoning_item_.open) return;
  if (const std::string_view rest = reasoning_surrogates_.flush(); !rest.empty()) on_reasoning(std::string(rest));
  const std::int64_t i = reasoning_item_.output_index;
  Json done = event_object(4);
  done["item_id"] = reasoning_item_.id;
  done["output_index"] = i;
  done["summary_index"] = 0;
  done["text"] = reasoning_item_.text;
  queue_event("response.reasoning_summary_text.done", std::move(done));
  Json part_done = event_object(4);
  part_done["item_id"] = reasoning_item_.id;
  part_done["output_index"] = i;
  part_done["part"] = Json::object({{"text", reasoning_item_.text}, {"type", "summary_text"}});
  part_done["summary_index"] = 0;
  queue_event("response.reasoning_summary_part.done", std::move(part_done));
  finish_item(i, reasoning_item(reasoning_item_, "completed"));
  reasoning_item_.open = false;
}

Json StreamConverter::message_item(const MessageItem& message, const char* status) const {
  Json content = Json::array();
  if (std::string_view(status) != "in_progress") {
    content.push_back(
        Json::object({{"annotations", message.annotations}, {"text", message.text}, {"type", "output_text"}}));
  }
  Json item = Json::object();
  item["content"] = std::move(content);
  item["id"] = message.id;
  item["phase"] = "final_answer";
  item["role"] = "assistant";
  item["status"] = status;
  item["type"] = "message";
  return item;
}

Json StreamConverter::reasoning_item(const ReasoningItem& reasoning, const char* status) const {
  Json summary = Json::array();
  if (std::string_view(status) != "in_progress") {
    summary.push_back(Json::object({{"text", reasoning.text}, {"type", "summary_text"}}));
  }
  Json item = Json::object();
  item["encrypted_content"] = nullptr;
  item["id"] = reasoning.id;
  item["status"] = status;
  item["summary"] = std::move(summary);
  item["type"] = "reasoning";
  return item;
}

Json StreamConverter::build_output_items() const {
  std::vector<std::pair<std::int64_t, Json>> items;
  items.reserve(finished_items_.size() + 3);
  // Read back from the text its done event wrote: the same value.
  for (const auto& f : finished_items_) items.emplace_back(f.output_index, Json::parse(f.text));
  if (reasoning_item_.open) items.emplace_back(reasoning_item_.output_index, reasoning_item(reasoning_item_, "incomplete"));
  if (text_.open) items.emplace_back(text_.output_index, message_item(text_, "incomplete"));
  if (refusal_.open) items.emplace_back(refusal_.output_index, message_item(refusal_, "incomplete"));
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (auto& i : items) out.push_back(std::move(i.second));
  return out;
}

void StreamConverter::append_output_items(std::string& out) const {
  struct Listed {
    std::int64_t output_index;
    std::string_view text;
  };
  std::vector<Listed> items;
  items.reserve(finished_items_.size() + 3);
  for (const auto& f : finished_items_) items.push_back(Listed{f.output_index, f.listed()});
  std::string open[3];  // items still open, in key order
  if (reasoning_item_.open) {
    open[0] = compact(sorted_keys(reasoning_item(reasoning_item_, "incomplete")));
    items.push_back(Listed{reasoning_item_.output_index, open[0]});
  }
  if (text_.open) {
    open[1] = compact(sorted_keys(message_item(text_, "incomplete")));
    items.push_back(Listed{text_.output_index, open[1]});
  }
  if (refusal_.open) {
    open[2] = compact(sorted_keys(message_item(refusal_, "incomplete")));
    items.push_back(Listed{refusal_.output_index, open[2]});
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Listed& a, const Listed& b) { return a.output_index < b.output_index; });
  out.push_back('[');
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k > 0) out.push_back(',');
    out.append(items[k].text);
  }
  out.push_back(']');
}

std::string StreamConverter::joined_text() const {
  std::string text;
  for (const auto& t : texts_) text += t;
  if (text_.open) text += text_.text;
  return text;
}

// The assistant turn, kept for the next request: reasoning by call id and by text whatever the
// store flag says, the whole conversation only when storing is on.
void StreamConverter::remember_answer() {
  const std::string text = joined_text();
  Json entries = Json::array();
  for (const auto& call : tool_calls_) {
    if (call.name.empty()) continue;
    Json function = Json::object();
    function["arguments"] = replayable_arguments(call.arguments);
    function["name"] = call.name;
    Json entry = Json::object();
    entry["function"] = std::move(function);
    entry["id"] = call.id;
    entry["type"] = "function";
    entries.push_back(std::move(entry));
  }
  Json assistant = Json::object();
  if (!entries.empty()) {
    assistant["content"] = text.empty() ? Json(nullptr) : Json(text);
  } else {
    assistant["content"] = text;
  }
  if (!reasoning_.empty()) assistant["reasoning_content"] = reasoning_;
  assistant["role"] = "assistant";
  if (!entries.empty()) assistant["tool_calls"] = std::move(entries);

  if (!session_store_) return;
  if (!reasoning_.empty()) {
    for (const auto& call : tool_calls_) {
      if (call.name.empty()) continue;
      session_store_->put_call_reasoning(call_reasoning_key(conversation_, call.id, call.name, call.arguments),
                                         reasoning_);
    }
    if (!text.empty()) session_store_->put_content_reasoning(Json(text), reasoning_, conversation_);
  }
  if (store_) {
    std::vector<Json> conversation = std::move(request_messages_);  // not needed any more
    conversation.push_back(std::move(assistant));
    session_store_->put_history(response_id_, std::move(conversation));
  }
}

void StreamConverter::finish_response() {
  if (finished_) return;
  finished_ = true;
  std::string().swap(line_buffer_);
  const bool length = finish_reason_ && *finish_reason_ == "length";
  const bool filtered = finish_reason_ && *finish_reason_ == "content_filter";
  const bool incomplete = length || filtered;
  flush_think();
  // A cut answer closes its reasoning, text and refusal as a whole one does, so Codex keeps and
  // shows the partial answer before the notice; of its calls only those whose arguments are whole
  // go out, so Codex never runs one that was cut off.
  close_reasoning();
  close_text();
  close_refusal();
  close_tool_calls(incomplete);
  remember_answer();

  // The last event written straight as text, every member of the response in key order.
  const std::string_view type = incomplete ? "response.incomplete"sv : "response.completed"sv;
  sse_.append("event: "sv);
  sse_.append(type);
  sse_.append("\ndata: {\"response\":{\"created_at\":"sv);
  append_number(sse_, unix_seconds());
  sse_.append(",\"id\":"sv);
  append_json_string(sse_, response_id_);
  if (incomplete) {
    sse_.append(length ? ",\"incomplete_details\":{\"reason\":\"max_output_tokens\"}"sv
                       : ",\"incomplete_details\":{\"reason\":\"content_filter\"}"sv);
  }
  if (model_) {
    sse_.append(",\"model\":"sv);
    append_json_string(sse_, *model_);
  }
  sse_.append(",\"object\":\"response\",\"output\":"sv);
  append_output_items(sse_);
  if (service_tier_) {
    sse_.append(",\"service_tier\":"sv);
    append_json_string(sse_, *service_tier_);
  }
  sse_.append(incomplete ? ",\"status\":\"incomplete\""sv : ",\"status\":\"completed\""sv);
  if (system_fingerprint_) {
    sse_.append(",\"system_fingerprint\":"sv);
    append_json_string(sse_, *system_fingerprint_);
  }
  sse_.append(",\"usage\":"sv);
  if (usage_) {
    append_compact(sse_, sorted_keys(map_usage(&*usage_)));
  } else {
    // Most providers send no usage unless asked: every count is zero.
    static const std::string kNoUsage = compact(sorted_keys(map_usage(nullptr)));
    sse_.append(kNoUsage);
  }
  sse_.append("},"sv);
  append_event_end(sse_, type);
  queued_.push_back(QueuedEvent{type, sse_.size()});
}

void StreamConverter::fail_response(std::string_view message, std::string_view code) {
  if (finished_) return;
  finished_ = true;
  std::string().swap(line_buffer_);
  // Open reasoning, text and refusal items get no done events: Codex keeps a closed item as part
  // of the answer, so half an answer closed here would go back to the provider on its retry and
  // into the session as whole. They are listed as incomplete. Text held back by the think check
  // goes with them. Calls whose arguments are not whole JSON are never announced, so Codex cannot
  // run a cut-off call.
  close_tool_calls(true);
  Json response = Json::object();
  response["error"] = Json::object({{"code", code}, {"message", message}});
  response["id"] = response_id_;
  response["object"] = "response";
  response["output"] = build_output_items();
  response["status"] = "failed";
  queue_response_event("response.failed", std::move(response));
}

}  // namespace vantreel::services::codex_proxy
