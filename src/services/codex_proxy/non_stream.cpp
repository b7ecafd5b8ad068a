#include "services/codex_proxy/non_stream.hpp"

#include "services/codex_proxy/ids.hpp"
#include "services/codex_proxy/session_store.hpp"
#include "services/codex_proxy/text.hpp"
#include "services/codex_proxy/usage.hpp"
#include "utils/log.hpp"

namespace vantreel::services::codex_proxy {
namespace {

constexpr std::string_view kLogTarget = "vantreel_core::services::codex_proxy::stream_handler";

std::string text_or_empty(const Json& object, std::string_view key) {
  const std::string* s = string_member(object, key);
  return s != nullptr ? *s : std::string();
}

// A call's arguments as text: a string as sent; arguments sent as a JSON value instead keep
// their content as compact JSON text rather than being lost.
std::string arguments_of(const Json& function) {
  const Json* arguments = member(function, "arguments");
  if (arguments == nullptr || arguments->is_null()) return "";
  if (arguments->is_string()) return arguments->get<std::string>();
  return compact(sorted_keys(*arguments));
}

// The answer's text: a string as it is, or the joined "text" of content parts.
std::optional<std::string> answer_text(const Json& message) {
  const Json* content = member(message, "content");
  if (content == nullptr) return std::nullopt;
  if (content->is_string()) return content->get<std::string>();
  if (content->is_array()) {
    std::string joined;
    for (const auto& part : *content) {
      if (const std::string* text = string_member(part, "text")) joined += *text;
    }
    return joined;
  }
  return std::nullopt;
}

// The answer's message item: one output_text part.
Json message_item(const std::string& response_id, const std::string& text) {
  Json item = Json::object();
  item["content"] = Json::array({Json::object({{"text", text}, {"type", "output_text"}})});
  item["id"] = "item_" + response_id + "_0";
  item["role"] = "assistant";
  item["type"] = "message";
  return item;
}

}  // namespace

Json collect_tool_call_entries(const Json& tool_calls) {
  Json entries = Json::array();
  if (!tool_calls.is_array()) return entries;
  for (const auto& call : tool_calls) {
    const Json* function = member(call, "function");
    static const Json kNone;
    const Json& f = function != nullptr ? *function : kNone;
    Json fn = Json::object();
    fn["arguments"] = replayable_arguments(arguments_of(f));  // sent upstream again on a later turn
    fn["name"] = text_or_empty(f, "name");
    Json entry = Json::object();
    entry["function"] = std::move(fn);
    entry["id"] = text_or_empty(call, "id");
    entry["type"] = "function";
    entries.push_back(std::move(entry));
  }
  return entries;
}

Json drop_unnamed_tool_calls(Json tool_calls) {
  Json kept = Json::array();
  if (!tool_calls.is_array()) return kept;
  for (auto& call : tool_calls) {
    const Json* function = member(call, "function");
    const std::string* name = function != nullptr ? string_member(*function, "name") : nullptr;
    if (name == nullptr || trim_unicode_space(*name).empty()) {
      log::warn(kLogTarget, "[CodexProxy] Skipping non-stream tool_call with empty function name");
      continue;
    }
    kept.push_back(std::move(call));
  }
  return kept;
}

Json chat_completion_to_response(const Json& completion, std::vector<Json> messages, SessionStore& store,
                                 const std::optional<std::string>& model, bool keep,
                                 const ToolNameMap& tool_names, std::string_view conversation) {
  const std::string response_id = new_response_id();
  static const Json kNull;
  const Json* choices = member(completion, "choices");
  const Json& choice = choices != nullptr && choices->is_array() && !choices->empty() ? (*choices)[0] : kNull;
  const Json* message_ptr = member(choice, "message");
  const Json& message = message_ptr != nullptr ? *message_ptr : kNull;

  Json output = Json::array();
  const std::optional<std::string> text = answer_text(message);
  const std::string* content = text ? &*text : nullptr;
  if (content != nullptr && !content->empty()) {
    output.push_back(message_item(response_id, *content));
  } else if (const std::string* refusal = string_member(message, "refusal"); refusal != nullptr && !refusal->empty()) {
    // A refusal is shown as answer text: Codex's message content has no refusal type.
    output.push_back(message_item(response_id, *refusal));
  }

  const Json* calls_ptr = member(message, "tool_calls");
  Json calls = drop_unnamed_tool_calls(calls_ptr != nullptr && calls_ptr->is_array() ? *calls_ptr : Json::array());
  // A call without a usable id gets one, so Codex can answer it and later match the answer.
  for (auto& call : calls) {
    const std::string* id = string_member(call, "id");
    if (id == nullptr || id->empty()) call["id"] = new_call_id();
  }
  for (const auto& call : calls) {
    const Json& function = call["function"];
    const std::string name = text_or_empty(function, "name");
    const std::string arguments = arguments_of(function).empty() ? std::string("{}") : arguments_of(function);
    const ToolOrigin* origin = tool_names.find(name);
    const bool custom = origin != nullptr && origin->kind == ToolKind::Custom;
    Json item = Json::object();
    if (!custom) item["arguments"] = arguments;
    item["call_id"] = text_or_empty(call, "id");
    item["id"] = text_or_empty(call, "id");
    if (custom) {
      Json parsed = parse_bounded(arguments);
      const std::string* input = string_member(parsed, "input");
      item["input"] = input != nullptr ? *input : arguments;
    }
    item["name"] = origin != nullptr ? origin->name : name;
    if (origin != nullptr && !origin->name_space.empty()) item["namespace"] = origin->name_space;
    item["type"] = custom ? "custom_tool_call" : "function_call";
    output.push_back(std::move(item));
  }

  Json assistant = Json::object();
  if (!calls.empty()) {
    assistant["content"] = content != nullptr && !content->empty() ? Json(*content) : Json(nullptr);
  } else {
    assistant["content"] = content != nullptr ? *content : std::string();
  }
  const std::string* reasoning = string_member(message, "reasoning_content");
  if (reasoning != nullptr && !reasoning->empty()) {
    assistant["reasoning_content"] = *reasoning;
    for (const auto& call : calls) {
      const Json& function = call["function"];
      store.put_call_reasoning(
          call_reasoning_key(conversation, text_or_empty(call, "id"), text_or_empty(function, "name"), arguments_of(function)),
          *reasoning);
    }
    if (content != nullptr && !content->empty()) store.put_content_reasoning(Json(*content), *reasoning, conversation);
  }
  assistant["role"] = "assistant";
  if (!calls.empty()) assistant["tool_calls"] = collect_tool_call_entries(calls);

  if (keep) {
    messages.push_back(std::move(assistant));
    store.put_history(response_id, std::move(messages));
  }

  const std::string* finish = string_member(choice, "finish_reason");
  const bool length = finish != nullptr && *finish == "length";
  const bool filtered = finish != nullptr && *finish == "content_filter";

  Json response = Json::object();
  response["id"] = response_id;
  if (length || filtered) {
    response["incomplete_details"] = Json::object({{"reason", length ? "max_output_tokens" : "content_filter"}});
  }
  if (model) response["model"] = *model;
  response["object"] = "response";
  response["output"] = std::move(output);
  response["status"] = length || filtered ? "incomplete" : "completed";
  response["usage"] = map_usage(member(completion, "usage"));
  return response;
}

}  // namespace vantreel::services::codex_proxy
