#include "services/codex_proxy/stream_handler.hpp"

#include "services/codex_proxy/ids.hpp"
#include "services/codex_proxy/session_store.hpp"
#include "services/codex_proxy/text.hpp"
#include "services/codex_proxy/usage.hpp"
#include "utils/log.hpp"

#include <fmt/format.h>

#include <chrono>
#include <iterator>
#include <limits>

namespace vantreel::services::codex_proxy {
namespace {

constexpr std::string_view kLogTarget = "vantreel_core::services::codex_proxy::stream_handler";

std::int64_t unix_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
  return s < 0 ? 0 : static_cast<std::int64_t>(s);
}

// Sets a member of an object whose members are in key order, keeping that order.
void put_sorted(Json& object, const std::string& key, Json value) {
  auto& members = object.get_ref<Json::object_t&>();
  for (auto& entry : members) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  members.emplace_back(key, std::move(value));
  if (members.size() > 1 && std::prev(members.end(), 2)->first > key) sort_keys(object);
}

// An empty object with room for its members (events are built member by member).
Json event_object(std::size_t members) {
  Json object(Json::value_t::object);
  object.get_ref<Json::object_t&>().reserve(members);
  return object;
}

}  // namespace

StreamConverter::StreamConverter(std::shared_ptr<SessionStore> store, std::optional<std::string> model,
                                 std::vector<Json> request_messages)
    : response_id_(new_response_id()),
      request_messages_(std::move(request_messages)),
      model_(std::move(model)),
      session_store_(std::move(store)) {}

std::vector<ResponseEvent> StreamConverter::take_events() {
  std::vector<ResponseEvent> out;
  out.swap(pending_events_);
  return out;
}

void StreamConverter::take_events(std::vector<ResponseEvent>& out) {
  out.clear();
  out.swap(pending_events_);
}

void StreamConverter::queue_event(std::string_view type, Json data) {
  pending_events_.push_back(ResponseEvent{type, std::move(data)});
}

void StreamConverter::queue_item_event(std::string_view type, std::int64_t output_index, Json item) {
  Json data = Json::object();
  data["item"] = std::move(item);
  data["output_index"] = output_index;
  data["type"] = type;
  queue_event(type, std::move(data));
}

// Inline: one runs for every text delta of the stream.
inline void StreamConverter::queue_content_delta(std::string_view type, std::int64_t output_index, const std::string& delta) {
  Json data = event_object(4);
  data["content_index"] = 0;
  data["delta"] = delta;
  data["output_index"] = output_index;
  data["type"] = type;
  queue_event(type, std::move(data));
}

void StreamConverter::queue_response_event(std::string_view type, Json response) {
  Json data = event_object(4);
  data["response"] = std::move(response);
  data["type"] = type;
  queue_event(type, std::move(data));
}

void StreamConverter::open_message(std::int64_t output_index, Json part) {
  queue_item_event("response.output_item.added", output_index,
                   message_item(output_index, Json::array(), "in_progress"));
  Json part_added = Json::object();
  part_added["content_index"] = 0;
  part_added["output_index"] = output_index;
  part_added["part"] = std::move(part);
  part_added["type"] = "response.content_part.added";
  queue_event("response.content_part.added", std::move(part_added));
}

void StreamConverter::close_message(std::string_view done_type, std::int64_t output_index, const char* key,
                                    const std::string& text, Json part, Json item) {
  Json done = Json::object();
  done["content_index"] = 0;
  done["output_index"] = output_index;
  done[key] = text;
  done["type"] = done_type;
  queue_event(done_type, std::move(done));
  Json part_done = Json::object();
  part_done["content_index"] = 0;
  part_done["output_index"] = output_index;
  part_done["part"] = std::move(part);
  part_done["type"] = "response.content_part.done";
  queue_event("response.content_part.done", std::move(part_done));
  queue_item_event("response.output_item.done", output_index, std::move(item));
}

void StreamConverter::stamp_response(Json& response) const {
  if (model_) put_sorted(response, "model", *model_);
  if (!response.contains("created_at")) put_sorted(response, "created_at", unix_seconds());
}

std::string StreamConverter::item_id(const char* prefix, std::int64_t index) const {
  return fmt::format("{}_{}_{}", prefix, response_id_, index < 0 ? 0 : index);
}

void StreamConverter::emit_lifecycle_start() {
  static constexpr std::pair<std::string_view, const char*> kOpening[] = {
      {"response.queued", "queued"},
      {"response.created", "in_progress"},
      {"response.in_progress", "in_progress"},
  };
  for (const auto& [type, status] : kOpening) {
    Json response = Json::object();
    response["id"] = response_id_;
    response["object"] = "response";
    response["output"] = Json::array();
    response["status"] = status;
    stamp_response(response);
    queue_response_event(type, std::move(response));
  }
}

void StreamConverter::feed_sse_text(std::string_view text) {
  if (finished_) return;
  std::size_t start = 0;
  while (!finished_) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) break;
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
  if (finished_) {
    line_buffer_.clear();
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
  finish_response();
}

void StreamConverter::handle_sse_line(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, 5) != "data:") return;
  std::string_view payload = trim_unicode_space(line.substr(5));
  if (payload == "[DONE]") {
    finish_response();
    return;
  }
  if (payload.empty()) return;
  if (!reader_.read(payload, chunk_)) return;
  handle_chunk(chunk_);
}

void StreamConverter::handle_chunk(ChunkFields& chunk) {
  if (chunk.usage_seen && !chunk.usage.is_null()) usage_ = std::move(chunk.usage);
  if (chunk.has_choice && chunk.finish_reason) finish_reason_ = std::move(*chunk.finish_reason);
  if (chunk.system_fingerprint) system_fingerprint_ = std::move(*chunk.system_fingerprint);
  if (chunk.service_tier) service_tier_ = std::move(*chunk.service_tier);
  if (!chunk.has_choice || !chunk.delta_seen) return;
  DeltaFields& delta = chunk.delta;
  if (!delta.is_object) return;

  // Reasoning: opens an item of its own and closes nothing.
  const std::string& reasoning = delta.reasoning;
  if (!reasoning.empty()) {
    if (!reasoning_open_) {
      std::int64_t n = next_output_index_++;
      reasoning_index_ = n;
      Json item = Json::object();
      item["encrypted_content"] = nullptr;
      item["id"] = item_id("rs", n);
      item["status"] = "in_progress";
      item["summary"] = Json::array();
      item["type"] = "reasoning";
      queue_item_event("response.output_item.added", n, std::move(item));
      Json part_added = Json::object();
      part_added["output_index"] = n;
      part_added["part"] = Json::object({{"text", ""}, {"type", "summary_text"}});
      part_added["summary_index"] = 0;
      part_added["type"] = "response.reasoning_summary_part.added";
      queue_event("response.reasoning_summary_part.added", std::move(part_added));
      reasoning_open_ = true;
    }
    reasoning_ += reasoning;
    reasoning_item_text_ += reasoning;
    Json data = event_object(4);
    data["delta"] = reasoning;
    data["output_index"] = reasoning_index_;
    data["summary_index"] = 0;
    data["type"] = "response.reasoning_summary_text.delta";
    queue_event("response.reasoning_summary_text.delta", std::move(data));
  }

  const std::string* content = delta.has_content ? &delta.content : nullptr;
  if (content != nullptr && !content->empty()) {
    if (reasoning_open_) close_reasoning();
    if (refusal_open_) close_refusal();
    if (!text_open_) {
      std::int64_t n = next_output_index_++;
      text_index_ = n;
      open_message(n, Json::object({{"annotations", Json::array()}, {"text", ""}, {"type", "output_text"}}));
      text_open_ = true;
      messages_.push_back(MessagePart{n, {}, Json::array()});
    }
    messages_.back().text += *content;
    queue_content_delta("response.output_text.delta", text_index_, *content);
  }

  if (delta.has_annotations) {
    // Annotations belong to the current (or last) message item; before any there are none to
    // hold them, as the next message item starts with an empty list.
    if (!messages_.empty()) {
      for (const auto& a : delta.annotations) {
        if (a.is_object()) messages_.back().annotations.push_back(a);
      }
    }
  }

  if (const std::string* refusal = delta.has_refusal ? &delta.refusal : nullptr; refusal != nullptr && !refusal->empty()) {
    if (reasoning_open_) close_reasoning();
    if (text_open_) close_text();
    if (!refusal_open_) {
      std::int64_t n = next_output_index_++;
      refusal_index_ = n;
      open_message(n, Json::object({{"refusal", ""}, {"type", "refusal"}}));
      refusal_open_ = true;
      refusal_.clear();
    }
    refusal_ += *refusal;
    queue_content_delta("response.refusal.delta", refusal_index_, *refusal);
  }

  if (delta.has_tool_calls) {
    if (reasoning_open_) close_reasoning();
    if (text_open_) close_text();
    if (refusal_open_) close_refusal();
    for (std::size_t k = 0; k < delta.tool_call_count; ++k) {
      ToolCallDelta& element = delta.tool_calls[k];
      const std::int64_t index = element.index;
      auto it = tool_calls_.find(index);
      if (it == tool_calls_.end()) {
        PendingToolCall call;
        if (element.has_id && !element.id.empty()) {
          call.id = element.id;
        } else {
          call.id = new_call_id();  // an id-less call still needs one Codex can answer
        }
        if (element.has_name) call.name = element.name;
        call.output_index = next_output_index_++;
        it = tool_calls_.emplace(index, std::move(call)).first;
        tool_call_order_.push_back(index);
        announce_tool_call(index);
      }
      PendingToolCall& call = it->second;
      if (element.has_name && !element.name.empty() && call.name.empty()) call.name = element.name;
      if (element.has_arguments && !element.arguments.empty()) call.arguments += element.arguments;
      announce_tool_call(index);
      if (call.announced && call.arguments.size() > call.arguments_sent) {
        const ToolOrigin* origin = origin_of(call);
        // A free-form tool's input is known only once its argument object is complete.
        if (origin == nullptr || origin->kind != ToolKind::Custom) {
          Json data = event_object(4);
          data["delta"] = call.arguments.substr(call.arguments_sent);
          data["item_id"] = call.id;
          data["output_index"] = call.output_index;
          data["type"] = "response.function_call_arguments.delta";
          queue_event("response.function_call_arguments.delta", std::move(data));
        }
        call.arguments_sent = call.arguments.size();
      }
    }
  }
}

Json StreamConverter::message_item(std::int64_t index, Json content, const char* status) const {
  Json item = Json::object();
  item["content"] = std::move(content);
  item["id"] = item_id("item", index);
  item["phase"] = "final_answer";
  item["role"] = "assistant";
  item["status"] = status;
  item["type"] = "message";
  return item;
}

Json StreamConverter::message_item(std::int64_t index, const MessagePart& part) const {
  Json content_part = Json::object();
  content_part["annotations"] = part.annotations;
  content_part["text"] = part.text;
  content_part["type"] = "output_text";
  return message_item(index, Json::array({std::move(content_part)}), "completed");
}

Json StreamConverter::refusal_item() const {
  return message_item(refusal_index_, Json::array({Json::object({{"refusal", refusal_}, {"type", "refusal"}})}),
                      "completed");
}

Json StreamConverter::reasoning_item(std::int64_t index, const std::string& text) const {
  Json item = Json::object();
  item["encrypted_content"] = nullptr;
  item["id"] = item_id("rs", index);
  item["status"] = "completed";
  item["summary"] = Json::array({Json::object({{"text", text}, {"type", "summary_text"}})});
  item["type"] = "reasoning";
  return item;
}

const ToolOrigin* StreamConverter::origin_of(const PendingToolCall& call) const {
  return tool_names_.find(call.name);
}

namespace {

// The "input" of a free-form call offered as a function with one string parameter.
std::string custom_input(const std::string& arguments) {
  Json parsed = Json::parse(arguments, nullptr, false);
  if (const std::string* input = string_member(parsed, "input")) return *input;
  return arguments;
}

}  // namespace

Json StreamConverter::function_call_item(const PendingToolCall& call, bool finished) const {
  const ToolOrigin* origin = origin_of(call);
  const bool custom = origin != nullptr && origin->kind == ToolKind::Custom;
  Json item = Json::object();
  if (!custom) item["arguments"] = finished ? call.arguments : std::string();
  item["call_id"] = call.id;
  item["id"] = call.id;
  if (custom) item["input"] = finished ? custom_input(call.arguments) : std::string();
  item["name"] = origin != nullptr ? origin->name : call.name;
  if (origin != nullptr && !origin->name_space.empty()) item["namespace"] = origin->name_space;
  item["type"] = custom ? "custom_tool_call" : "function_call";
  return item;
}

void StreamConverter::close_text() {
  if (!text_open_) return;
  const MessagePart& part = messages_.back();
  std::int64_t i = text_index_;
  close_message("response.output_text.done", i, "text", part.text,
                Json::object({{"annotations", part.annotations}, {"text", part.text}, {"type", "output_text"}}),
                message_item(i, part));
  text_open_ = false;
}

void StreamConverter::close_refusal() {
  if (!refusal_open_) return;
  close_message("response.refusal.done", refusal_index_, "refusal", refusal_,
                Json::object({{"refusal", refusal_}, {"type", "refusal"}}), refusal_item());
  refusal_open_ = false;
}

void StreamConverter::close_reasoning() {
  if (!reasoning_open_) return;
  std::int64_t i = reasoning_index_;
  Json done = Json::object();
  done["output_index"] = i;
  done["summary_index"] = 0;
  done["text"] = reasoning_item_text_;
  done["type"] = "response.reasoning_summary_text.done";
  queue_event("response.reasoning_summary_text.done", std::move(done));
  Json part_done = Json::object();
  part_done["output_index"] = i;
  part_done["part"] = Json::object({{"text", reasoning_item_text_}, {"type", "summary_text"}});
  part_done["summary_index"] = 0;
  part_done["type"] = "response.reasoning_summary_part.done";
  queue_event("response.reasoning_summary_part.done", std::move(part_done));
  queue_item_event("response.output_item.done", i, reasoning_item(i, reasoning_item_text_));
  reasoning_item_text_.clear();
  reasoning_open_ = false;
}

void StreamConverter::announce_tool_call(std::int64_t index) {
  auto it = tool_calls_.find(index);
  if (it == tool_calls_.end()) return;
  PendingToolCall& call = it->second;
  if (call.announced || call.name.empty()) return;
  call.announced = true;
  queue_item_event("response.output_item.added", call.output_index, function_call_item(call, false));
}

void StreamConverter::close_tool_calls() {
  std::size_t skipped = 0;
  for (std::int64_t index : tool_call_order_) {
    const PendingToolCall& call = tool_calls_.at(index);
    if (call.name.empty()) {
      ++skipped;
      continue;
    }
    const ToolOrigin* origin = origin_of(call);
    if (origin != nullptr && origin->kind == ToolKind::Custom) {
      Json done = Json::object();
      done["input"] = custom_input(call.arguments);
      done["item_id"] = call.id;
      done["output_index"] = call.output_index;
      done["type"] = "response.custom_tool_call_input.done";
      queue_event("response.custom_tool_call_input.done", std::move(done));
    } else {
      Json done = Json::object();
      done["arguments"] = call.arguments;
      done["item_id"] = call.id;
      done["output_index"] = call.output_index;
      done["type"] = "response.function_call_arguments.done";
      queue_event("response.function_call_arguments.done", std::move(done));
    }
    queue_item_event("response.output_item.done", call.output_index, function_call_item(call, true));
  }
  if (skipped > 0) {
    log::warnf(kLogTarget, "[CodexProxy] Skipped {} streaming tool_call(s) with empty function name", skipped);
  }
}

Json StreamConverter::build_output_items() const {
  Json items = Json::array();
  if (!reasoning_.empty()) items.push_back(reasoning_item(reasoning_index_, reasoning_));
  for (const auto& part : messages_) {
    if (!part.text.empty()) items.push_back(message_item(part.output_index, part));
  }
  if (!refusal_.empty()) items.push_back(refusal_item());
  for (std::int64_t index : tool_call_order_) {
    const PendingToolCall& call = tool_calls_.at(index);
    if (!call.name.empty()) items.push_back(function_call_item(call, true));
  }
  return items;
}

std::string StreamConverter::joined_text() const {
  std::string text;
  for (const auto& part : messages_) text += part.text;
  return text;
}

void StreamConverter::finish_response() {
  if (finished_) return;
  finished_ = true;
  line_buffer_.clear();
  if (reasoning_open_) close_reasoning();
  if (text_open_) close_text();
  if (refusal_open_) close_refusal();
  close_tool_calls();

  const std::string text = joined_text();
  Json entries = Json::array();
  for (std::int64_t index : tool_call_order_) {
    const PendingToolCall& call = tool_calls_.at(index);
    if (call.name.empty()) continue;
    Json function = Json::object();
    function["arguments"] = call.arguments;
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

  if (session_store_) {
    if (!reasoning_.empty()) {
      for (std::int64_t index : tool_call_order_) session_store_->put_call_reasoning(tool_calls_.at(index).id, reasoning_);
      if (!text.empty()) session_store_->put_content_reasoning(Json(text), reasoning_);
    }
    if (store_) {
      std::vector<Json> conversation = std::move(request_messages_);  // not needed any more
      conversation.push_back(std::move(assistant));
      session_store_->put_history(response_id_, std::move(conversation));
    }
  }

  const bool length = finish_reason_ && *finish_reason_ == "length";
  const bool filtered = finish_reason_ && *finish_reason_ == "content_filter";
  const bool incomplete = length || filtered;

  Json response = Json::object();
  response["id"] = response_id_;
  if (incomplete) {
    response["incomplete_details"] = Json::object({{"reason", length ? "max_output_tokens" : "content_filter"}});
  }
  response["object"] = "response";
  response["output"] = build_output_items();
  if (service_tier_) response["service_tier"] = *service_tier_;
  response["status"] = incomplete ? "incomplete" : "completed";
  if (system_fingerprint_) response["system_fingerprint"] = *system_fingerprint_;
  response["usage"] = map_usage(usage_ ? &*usage_ : nullptr);
  stamp_response(response);

  queue_response_event(incomplete ? "response.incomplete" : "response.completed", std::move(response));
}

void StreamConverter::fail_response(std::string_view message, std::string_view code) {
  if (finished_) return;
  finished_ = true;
  line_buffer_.clear();
  if (reasoning_open_) close_reasoning();
  if (text_open_) close_text();
  close_tool_calls();
  Json response = Json::object();
  response["error"] = Json::object({{"code", code}, {"message", message}});
  response["id"] = response_id_;
  response["object"] = "response";
  response["output"] = build_output_items();
  response["status"] = "failed";
  queue_response_event("response.failed", std::move(response));
}

}  // namespace vantreel::services::codex_proxy
