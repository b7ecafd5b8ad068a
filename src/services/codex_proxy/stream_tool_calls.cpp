// The tool-call side of the stream converter: fragments told apart by index and id, a call
// announced once its arguments are whole JSON, calls that come back after they ended.
#include "services/codex_proxy/stream_handler.hpp"

#include "services/codex_proxy/ids.hpp"
#include "services/codex_proxy/stream_handler_detail.hpp"
#include "utils/log.hpp"

#include <fmt/format.h>

namespace vantreel::services::codex_proxy {
namespace {

using detail::event_object;
using detail::kLogTarget;

// The "input" of a free-form call offered as a function with one string parameter.
std::string custom_input(const std::string& arguments) {
  Json parsed = parse_bounded(arguments);
  if (const std::string* input = string_member(parsed, "input")) return *input;
  return arguments;
}

// A call's arguments as the done events carry them: none at all is the empty object.
std::string done_arguments(const std::string& arguments) { return arguments.empty() ? "{}" : arguments; }

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

bool JsonCloseScanner::feed(std::string_view text) {
  if (closed_ || scalar_) return false;
  for (char c : text) {
    if (!started_) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      started_ = true;
      if (c != '{' && c != '[') {
        scalar_ = true;
        return false;
      }
      depth_ = 1;
      continue;
    }
    if (!strings_.structural(c)) continue;
    if (c == '{' || c == '[') {
      ++depth_;
    } else if ((c == '}' || c == ']') && --depth_ == 0) {
      closed_ = true;
      return true;
    }
  }
  return false;
}

// Tool calls close every open reasoning, message and refusal item. A call is announced, and done
// with it, once it has a name and its arguments are whole JSON.
void StreamConverter::on_tool_calls(DeltaFields& delta) {
  flush_think();
  close_reasoning();
  close_text();
  close_refusal();
  for (std::size_t k = 0; k < delta.tool_call_count; ++k) {
    const ToolCallDelta& element = delta.tool_calls[k];
    PendingToolCall* found = tool_call_for(element);
    if (found == nullptr) continue;
    PendingToolCall& call = *found;
    if (call.done) {
      // A provider that repeats the whole arguments at the end would otherwise run the call twice.
      if (element.has_arguments && !element.arguments.empty()) {
        log::debug(kLogTarget, fmt::format("[CodexProxy] Ignored arguments for completed tool_call {}", call.id));
      }
      continue;
    }
    const bool named_now = element.has_name && !element.name.empty() && call.name.empty();
    if (named_now) call.name = element.name;
    bool closed_now = false;
    if (element.has_arguments && !element.arguments.empty()) {
      const std::string_view arguments = call.surrogates.mend(element.arguments);
      call.arguments += arguments;
      closed_now = call.scanner.feed(arguments);
    }
    if ((closed_now || named_now) && !call.name.empty() && call.scanner.closed() && arguments_complete(call)) {
      close_tool_call(call);
    }
  }
}

// The call a fragment belongs to. Fragments are keyed by their "index"; a fragment under a known
// index that brings an id of its own, different from the call's, starts another call (providers
// that number every call 0). Fragments without an index are told apart by their ids; one with
// neither goes on with the call before it. An id whose call has ended (done, or its index taken
// by another call) is a call coming back: see `returning_call`.
StreamConverter::PendingToolCall* StreamConverter::tool_call_for(const ToolCallDelta& element) {
  const bool has_id = element.has_id && !element.id.empty();
  auto by_id = has_id ? call_by_id_.find(element.id) : call_by_id_.end();
  if (element.has_index) {
    if (auto it = call_by_index_.find(element.index); it != call_by_index_.end()) {
      PendingToolCall& known = tool_calls_[it->second];
      if (!(has_id && known.id_from_upstream && element.id != known.id)) {
        last_call_ = it->second;
        if (has_id && known.done) return returning_call(it->second, element);
        return &known;
      }
      known.superseded = true;
      if (by_id != call_by_id_.end()) return returning_call(by_id->second, element);
    } else if (by_id != call_by_id_.end()) {
      call_by_index_[element.index] = by_id->second;
      last_call_ = by_id->second;
      return returning_call(by_id->second, element);
    }
  } else if (by_id != call_by_id_.end()) {
    last_call_ = by_id->second;
    return returning_call(by_id->second, element);
  } else if (!has_id && !tool_calls_.empty()) {
    return &tool_calls_[last_call_];
  }
  return &new_tool_call(element, has_id);
}

// A fragment naming a known call. While the call goes on it is that call's. Once it has ended,
// the same call sent again (same name, no arguments or the same ones) is ignored: running it twice
// would be wrong; other arguments are a new call, given a new id so the output lists each id once.
StreamConverter::PendingToolCall* StreamConverter::returning_call(std::size_t slot, const ToolCallDelta& element) {
  PendingToolCall& known = tool_calls_[slot];
  if (!known.done && !known.superseded) return &known;
  const bool same_name = !element.has_name || element.name.empty() || element.name == known.name;
  const bool same_arguments =
      !element.has_arguments || is_blank(element.arguments) || element.arguments == known.arguments;
  if (same_name && same_arguments) {
    log::infof(kLogTarget, "[CodexProxy] Ignored tool_call {} sent again after it ended", known.id);
    return nullptr;
  }
  log::infof(kLogTarget, "[CodexProxy] tool_call {} came back with other arguments after it ended; it is a new call",
             known.id);
  return &new_tool_call(element, false);
}

StreamConverter::PendingToolCall& StreamConverter::new_tool_call(const ToolCallDelta& element, bool upstream_id) {
  PendingToolCall call;
  if (upstream_id) {
    call.id = element.id;
    call.id_from_upstream = true;
  } else {
    call.id = new_call_id();  // an id-less call still needs one Codex can answer
  }
  const std::size_t slot = tool_calls_.size();
  if (element.has_index) call_by_index_[element.index] = slot;
  if (element.has_id && !element.id.empty()) call_by_id_[element.id] = slot;
  tool_calls_.push_back(std::move(call));
  last_call_ = slot;
  return tool_calls_.back();
}

// The arguments go out in one delta right after the announcement. A free-form tool's input is
// only carried by its done event.
void StreamConverter::send_argument_delta(PendingToolCall& call) {
  if (call.arguments.size() <= call.arguments_sent) return;
  const ToolOrigin* origin = origin_of(call);
  if (origin == nullptr || origin->kind != ToolKind::Custom) {
    Json data = event_object(3);
    data["delta"] = call.arguments.substr(call.arguments_sent);
    data["item_id"] = call.id;
    data["output_index"] = call.output_index;
    queue_event("response.function_call_arguments.delta", std::move(data));
  }
  call.arguments_sent = call.arguments.size();
}

bool StreamConverter::arguments_complete(const PendingToolCall& call) const {
  return !call.arguments.empty() && Json::accept(call.arguments);
}

void StreamConverter::close_tool_call(PendingToolCall& call) {
  call.output_index = next_output_index_++;
  queue_item_event("response.output_item.added", call.output_index, function_call_item(call, "in_progress"));
  send_argument_delta(call);
  const ToolOrigin* origin = origin_of(call);
  if (origin != nullptr && origin->kind == ToolKind::Custom) {
    Json done = event_object(3);
    done["input"] = custom_input(call.arguments);
    done["item_id"] = call.id;
    done["output_index"] = call.output_index;
    queue_event("response.custom_tool_call_input.done", std::move(done));
  } else {
    if (call.arguments.empty()) {
      // No arguments at all: the deltas still add up to what the done events carry.
      Json data = event_object(3);
      data["delta"] = "{}";
      data["item_id"] = call.id;
      data["output_index"] = call.output_index;
      queue_event("response.function_call_arguments.delta", std::move(data));
    }
    Json done = event_object(3);
    done["arguments"] = done_arguments(call.arguments);
    done["item_id"] = call.id;
    done["output_index"] = call.output_index;
    queue_event("response.function_call_arguments.done", std::move(done));
  }
  finish_item(call.output_index, function_call_item(call, "completed"));
  call.done = true;
}

void StreamConverter::close_tool_calls(bool complete_only) {
  std::size_t skipped = 0;
  for (auto& call : tool_calls_) {
    if (call.name.empty()) {
      ++skipped;
      continue;
    }
    if (call.done) continue;
    if (call.surrogates.pending() && !arguments_complete(call)) call.arguments += call.surrogates.flush();
    if (complete_only && !arguments_complete(call)) {
      log::warnf(kLogTarget, "[CodexProxy] Left out tool_call {}: the answer ended before its arguments were whole",
                 call.id);
      continue;
    }
    close_tool_call(call);
  }
  if (skipped > 0) {
    log::warnf(kLogTarget, "[CodexProxy] Skipped {} streaming tool_call(s) with empty function name", skipped);
  }
}

const ToolOrigin* StreamConverter::origin_of(const PendingToolCall& call) const {
  return tool_names_.find(call.name);
}

// `state`: "in_progress" (announced, nothing known yet), "completed" (done) or "incomplete" (left
// open by a failure or a cut answer). Only an incomplete call carries a status.
Json StreamConverter::function_call_item(const PendingToolCall& call, const char* state) const {
  const std::string_view s(state);
  const ToolOrigin* origin = origin_of(call);
  const bool custom = origin != nullptr && origin->kind == ToolKind::Custom;
  const std::string arguments = s == "in_progress" ? std::string()
                                : s == "completed"  ? done_arguments(call.arguments)
                                                    : call.arguments;
  Json item = Json::object();
  if (!custom) item["arguments"] = arguments;
  item["call_id"] = call.id;
  item["id"] = call.id;
  if (custom) item["input"] = s == "in_progress" ? std::string() : custom_input(call.arguments);
  item["name"] = origin != nullptr ? origin->name : call.name;
  if (origin != nullptr && !origin->name_space.empty()) item["namespace"] = origin->name_space;
  if (s == "incomplete") item["status"] = "incomplete";
  item["type"] = custom ? "custom_tool_call" : "function_call";
  return item;
}

}  // namespace vantreel::services::codex_proxy
