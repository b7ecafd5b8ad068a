#include "services/codex_proxy/protocol_converter.hpp"

#include "services/codex_proxy/content_mapper.hpp"
#include "services/codex_proxy/errors.hpp"
#include "services/codex_proxy/ids.hpp"
#include "services/codex_proxy/session_store.hpp"
#include "services/codex_proxy/text.hpp"
#include "services/codex_proxy/web_search.hpp"
#include "utils/log.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <utility>

namespace vantreel::services::codex_proxy {
namespace {

constexpr std::string_view kLogTarget = "vantreel_core::services::codex_proxy::protocol_converter";
constexpr std::string_view kPlaceholderText = "(no result — tool execution was interrupted)";
constexpr std::string_view kCompactionPrefix = "[Summary of earlier conversation (from compaction)]\n";
constexpr std::string_view kCompactionMissing =
    "[Earlier portion of this conversation was compacted by Codex and is not available to the model.]";

const Json& json_or_null(const Json* value) {
  static const Json kNull;
  return value != nullptr ? *value : kNull;
}

std::string string_or_empty(const Json& object, std::string_view key) {
  const std::string* s = string_member(object, key);
  return s != nullptr ? *s : std::string();
}

// A call id from an item; an item without a usable one gets a fresh "call_" id.
std::string call_id_of(const Json& item) {
  const std::string* id = string_member(item, "call_id");
  if (id != nullptr && !id->empty()) return *id;
  return new_call_id();
}

// Arguments as they can be replayed upstream: a string as it is when it is JSON, any other JSON
// value as its compact text, none as "{}", broken text wrapped in an object.
std::string arguments_text(const Json* value) {
  if (value == nullptr || value->is_null()) return "{}";
  if (value->is_string()) return replayable_arguments(value->get_ref<const std::string&>());
  return compact(sorted_keys(*value));
}

Json tool_call_entry(std::string id, std::string name, std::string arguments) {
  Json entry = Json::object();
  entry["id"] = std::move(id);
  entry["type"] = "function";
  entry["function"] = Json::object({{"name", std::move(name)}, {"arguments", std::move(arguments)}});
  return entry;
}

Json assistant_with_call(Json entry) {
  Json message = Json::object();
  message["role"] = "assistant";
  message["content"] = nullptr;
  message["tool_calls"] = Json::array({std::move(entry)});
  return message;
}

// The text of a tool output: a string as it is; an array through its text parts (or its JSON
// text when it has none); anything else as JSON text.
// Marks the user message that carries the images of a tool output until it is placed after the
// tool messages of its turn (a user message between them would break the turn).
constexpr std::string_view kToolImagesMarker = "_tool_images";

bool is_image_part(const Json& part) {
  const std::string* type = string_member(part, "type");
  return type != nullptr && (*type == "input_image" || *type == "image_url");
}

// The image parts of a tool output, as a user message right after the tool's answer.
std::optional<Json> tool_output_images(const std::string& call_id, const Json* output) {
  if (output == nullptr || !output->is_array()) return std::nullopt;
  Json parts = Json::array();
  parts.push_back(Json::object({{"type", "text"}, {"text", fmt::format("Image output of tool call {}:", call_id)}}));
  for (const auto& part : *output) {
    if (!is_image_part(part)) continue;
    Json mapped = map_content_part(part);
    if (string_member(mapped, "type") != nullptr && *string_member(mapped, "type") == "image_url") {
      parts.push_back(std::move(mapped));
    }
  }
  if (parts.size() == 1) return std::nullopt;
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::move(parts);
  message[std::string(kToolImagesMarker)] = true;
  return message;
}

// Images never become text: their parts are named by a note and sent as image parts after the
// tool messages (a picture as base64 text would fill the context window).
std::string tool_output_content(const Json* output) {
  if (output == nullptr || output->is_null()) return "";
  if (output->is_string()) return output->get<std::string>();
  if (output->is_array()) {
    auto texts = tool_output_texts(*output);
    const bool images = std::any_of(output->begin(), output->end(), is_image_part);
    if (texts.empty() && !images) return compact(sorted_keys(*output));
    std::string joined;
    for (const auto& t : texts) joined += t;
    if (images) joined += joined.empty() ? "[image attached below]" : "\n[image attached below]";
    return joined;
  }
  return compact(sorted_keys(*output));
}

Json tool_message(std::string call_id, std::string content) {
  Json message = Json::object();
  message["role"] = "tool";
  message["tool_call_id"] = std::move(call_id);
  message["content"] = std::move(content);
  return message;
}

bool is_assistant(const Json& message) {
  const std::string* role = string_member(message, "role");
  return role != nullptr && *role == "assistant";
}

bool has_nonempty_string(const Json& message, std::string_view key) {
  const std::string* s = string_member(message, key);
  return s != nullptr && !s->empty();
}

// Content worth keeping: a non-empty string or a non-empty array.
bool has_content(const Json& message) {
  const Json* content = member(message, "content");
  if (content == nullptr) return false;
  if (content->is_string()) return !content->get_ref<const std::string&>().empty();
  if (content->is_array()) return !content->empty();
  return false;
}

Json as_parts(const Json& content) {
  if (content.is_array()) return content;
  Json parts = Json::array();
  if (content.is_string() && !content.get_ref<const std::string&>().empty()) {
    parts.push_back(Json::object({{"type", "text"}, {"text", content}}));
  }
  return parts;
}

// Folds one assistant message of the same turn into the one before it: texts joined, tool calls
// appended, reasoning joined.
void merge_assistant(Json& into, Json&& next) {
  const Json* next_content = member(next, "content");
  if (next_content != nullptr && !next_content->is_null()) {
    Json& content = into["content"];
    if (content.is_null() || (content.is_string() && content.get_ref<const std::string&>().empty())) {
      content = *next_content;
    } else if (content.is_string() && next_content->is_string()) {
      content = content.get<std::string>() + next_content->get<std::string>();
    } else {
      Json parts = as_parts(content);
      for (auto& p : as_parts(*next_content)) parts.push_back(std::move(p));
      content = std::move(parts);
    }
  }
  if (const Json* calls = member(next, "tool_calls"); calls != nullptr && calls->is_array()) {
    Json& mine = into["tool_calls"];
    if (!mine.is_array()) mine = Json::array();
    for (const auto& c : *calls) mine.push_back(c);
  }
  if (const std::string* reasoning = string_member(next, "reasoning_content"); reasoning != nullptr && !reasoning->empty()) {
    const std::string* old = string_member(into, "reasoning_content");
    into["reasoning_content"] = old != nullptr ? *old + *reasoning : *reasoning;
  }
}

bool is_reasoning_only(const Json& message) {
  return is_assistant(message) && member(message, "tool_calls") == nullptr && !has_content(message) &&
         member(message, "reasoning_content") != nullptr;
}

// The function tool offered for a declared Responses function (or free-form) tool.
Json chat_function_tool(const Json& tool, const std::string& chat_name, bool custom) {
  Json function = Json::object();
  function["name"] = chat_name;
  if (const Json* description = member(tool, "description"); description != nullptr && description->is_string()) {
    function["description"] = *description;
  }
  if (custom) {
    std::string about = "The raw input of the tool, as free-form text";
    if (const Json* format = member(tool, "format")) {
      const std::string* syntax = string_member(*format, "syntax");
      const std::string* definition = string_member(*format, "definition");
      if (definition != nullptr && !definition->empty()) {
        about = fmt::format("The raw input of the tool, following this {} grammar:\n{}",
                            syntax != nullptr ? *syntax : std::string("formal"), *definition);
      }
    }
    Json input = Json::object({{"type", "string"}, {"description", about}});
    function["parameters"] = Json::object({{"type", "object"},
                                           {"properties", Json::object({{"input", std::move(input)}})},
                                           {"required", Json::array({"input"})},
                                           {"additionalProperties", false}});
  } else {
    const Json* parameters = member(tool, "parameters");
    function["parameters"] = parameters != nullptr && parameters->is_object()
                                 ? *parameters
                                 : Json::object({{"type", "object"}, {"properties", Json::object()}});
    if (const Json* strict = member(tool, "strict"); strict != nullptr && strict->is_boolean()) {
      function["strict"] = *strict;
    }
  }
  return Json::object({{"type", "function"}, {"function", std::move(function)}});
}

struct ToolConversion {
  Json tools = Json::array();
  std::vector<std::pair<std::string, Json>> members;
  std::vector<std::string> dropped_types;
};

void convert_declared_tool(const Json& tool, std::string_view name_space, ToolConversion& out, ToolNameMap& names) {
  const std::string* type = string_member(tool, "type");
  const std::string* name = string_member(tool, "name");
  const std::string type_text = type != nullptr ? *type : std::string("(none)");
  if (type != nullptr && (*type == "function" || *type == "custom") && name != nullptr && !name->empty()) {
    const bool custom = *type == "custom";
    std::string chat_name = name_space.empty() && !custom
                                ? *name
                                : names.add(name_space, *name, custom ? ToolKind::Custom : ToolKind::Function);
    out.tools.push_back(chat_function_tool(tool, chat_name, custom));
    return;
  }
  out.dropped_types.push_back(type_text);
}

// The tools of the request: its "tools", then those that "additional_tools" input items carry.
std::vector<const Json*> declared_tools(const Json& body) {
  std::vector<const Json*> out;
  if (const Json* tools = member(body, "tools"); tools != nullptr && tools->is_array()) {
    for (const auto& tool : *tools) out.push_back(&tool);
  }
  if (const Json* input = member(body, "input"); input != nullptr && input->is_array()) {
    for (const auto& item : *input) {
      const std::string* type = string_member(item, "type");
      const Json* tools = member(item, "tools");
      if (type == nullptr || *type != "additional_tools" || tools == nullptr || !tools->is_array()) continue;
      for (const auto& tool : *tools) out.push_back(&tool);
    }
  }
  return out;
}

ToolConversion convert_tools(const Json& body, ToolNameMap& names) {
  ToolConversion out;
  const std::vector<const Json*> tools = declared_tools(body);
  if (tools.empty()) return out;
  const WebSearchAdapter& adapter = web_search_adapter_for_model(string_or_empty(body, "model"));
  for (const Json* tool_ptr : tools) {
    const Json& tool = *tool_ptr;
    const std::string* type = string_member(tool, "type");
    if (type != nullptr && *type == "web_search") {
      auto plan = adapter.web_search_plan();
      if (!plan) {
        out.dropped_types.push_back(*type);
        continue;
      }
      if (plan->tool) out.tools.push_back(*plan->tool);
      out.members = plan->request_members;
      continue;
    }
    if (type != nullptr && *type == "namespace") {
      const std::string* ns = string_member(tool, "name");
      const Json* inner = member(tool, "tools");
      if (ns == nullptr || ns->empty() || inner == nullptr || !inner->is_array()) {
        out.dropped_types.push_back(*type);
        continue;
      }
      for (const auto& t : *inner) convert_declared_tool(t, *ns, out, names);
      continue;
    }
    convert_declared_tool(tool, "", out, names);
  }
  return out;
}

// Chat "tool_choice" for the Responses one; nothing when it should be left to the provider.
std::optional<Json> convert_tool_choice(const Json& choice) {
  if (choice.is_string()) {
    const auto& s = choice.get_ref<const std::string&>();
    if (s == "auto" || s == "none" || s == "required") return choice;
    return std::nullopt;
  }
  if (!choice.is_object()) return std::nullopt;
  const std::string* type = string_member(choice, "type");
  const std::string* name = string_member(choice, "name");
  if (type != nullptr && (*type == "function" || *type == "custom") && name != nullptr) {
    const std::string* ns = string_member(choice, "namespace");
    std::string chat_name = (ns != nullptr && !ns->empty()) || *type == "custom"
                                ? ToolNameMap::flatten(ns != nullptr ? *ns : "", *name)
                                : *name;
    return Json::object({{"type", "function"}, {"function", Json::object({{"name", chat_name}})}});
  }
  // Hosted-tool and allowed-tools choices have no chat form: the provider decides.
  return Json("auto");
}

std::optional<Json> convert_text_format(const Json& body) {
  const Json* text = member(body, "text");
  const Json* format = text != nullptr ? member(*text, "format") : nullptr;
  const std::string* type = format != nullptr ? string_member(*format, "type") : nullptr;
  if (type == nullptr) return std::nullopt;
  if (*type == "json_object") return Json::object({{"type", "json_object"}});
  if (*type == "json_schema") {
    Json schema = Json::object();
    for (const char* key : {"name", "description", "schema", "strict"}) {
      if (const Json* v = member(*format, key)) schema[key] = *v;
    }
    return Json::object({{"type", "json_schema"}, {"json_schema", std::move(schema)}});
  }
  return std::nullopt;
}

}  // namespace

Json placeholder_tool_results(const std::string& call_id) {
  return tool_message(call_id, std::string(kPlaceholderText));
}

std::vector<Json> placeholder_tool_results(const std::vector<std::string>& call_ids) {
  std::vector<Json> out;
  out.reserve(call_ids.size());
  for (const auto& id : call_ids) out.push_back(placeholder_tool_results(id));
  return out;
}

std::vector<std::string> tool_call_ids(const Json& tool_calls) {
  std::vector<std::string> ids;
  if (!tool_calls.is_array()) return ids;
  for (const auto& call : tool_calls) {
    if (const std::string* id = string_member(call, "id")) ids.push_back(*id);
  }
  return ids;
}

std::vector<std::string> unanswered_call_ids(const Json& tool_calls, const std::set<std::string>& answered) {
  std::vector<std::string> ids;
  if (!tool_calls.is_array()) return ids;
  for (const auto& call : tool_calls) {
    const std::string* id = string_member(call, "id");
    if (id != nullptr && answered.count(*id) == 0) ids.push_back(*id);
  }
  return ids;
}

std::vector<std::string> tool_output_texts(const Json& output) {
  std::vector<std::string> texts;
  if (!output.is_array()) return texts;
  for (const auto& part : output) {
    const std::string* text = string_member(part, "text");
    if (text != nullptr && !text->empty()) texts.push_back(*text);
  }
  return texts;
}

std::vector<std::string> summary_texts(const Json& summary) {
  std::vector<std::string> texts;
  if (!summary.is_array()) return texts;
  for (const auto& part : summary) {
    if (const std::string* text = string_member(part, "text")) texts.push_back(*text);
  }
  return texts;
}

std::vector<std::string> sorted_dropped_tool_types(std::vector<std::string> types) {
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());
  return types;
}

void prune_after_dropped_calls(std::vector<Json>& messages, const std::set<std::string>& dropped_ids) {
  auto removed = [&](const Json& message) {
    const std::string* role = string_member(message, "role");
    if (role == nullptr) return false;
    if (*role == "tool") {
      const std::string* id = string_member(message, "tool_call_id");
      return id != nullptr && dropped_ids.count(*id) > 0;
    }
    if (*role == "assistant") {
      if (member(message, "tool_calls") != nullptr) return false;
      return !has_content(message);
    }
    return false;
  };
  messages.erase(std::remove_if(messages.begin(), messages.end(), removed), messages.end());
}

std::vector<Json> convert_input_item(const Json& item, ToolNameMap& names) {
  std::vector<Json> out;
  if (!item.is_object()) return out;
  const std::string* type_ptr = string_member(item, "type");
  const std::string type = type_ptr != nullptr ? *type_ptr : (member(item, "role") != nullptr ? "message" : "");

  if (type == "message") {
    std::string role = string_or_empty(item, "role");
    if (role == "developer") role = "system";
    if (role.empty()) role = "user";
    Json message = Json::object();
    message["role"] = role;
    message["content"] = flatten_message_content(member(item, "content"));
    out.push_back(std::move(message));
  } else if (type == "function_call") {
    std::string name = string_or_empty(item, "name");
    const std::string* ns = string_member(item, "namespace");
    if (ns != nullptr && !ns->empty()) name = ToolNameMap::flatten(*ns, name);
    out.push_back(assistant_with_call(tool_call_entry(call_id_of(item), name, arguments_text(member(item, "arguments")))));
  } else if (type == "custom_tool_call") {
    const std::string* ns = string_member(item, "namespace");
    std::string name = names.add(ns != nullptr ? *ns : "", string_or_empty(item, "name"), ToolKind::Custom);
    Json input = Json::object({{"input", string_or_empty(item, "input")}});
    out.push_back(assistant_with_call(tool_call_entry(call_id_of(item), name, compact(input))));
  } else if (type == "function_call_output" || type == "custom_tool_call_output") {
    std::string call_id = call_id_of(item);
    out.push_back(tool_message(call_id, tool_output_content(member(item, "output"))));
    if (auto images = tool_output_images(call_id, member(item, "output"))) out.push_back(std::move(*images));
  } else if (type == "reasoning") {
    std::string text;
    if (const Json* summary = member(item, "summary"); summary != nullptr && summary->is_array()) {
      for (const auto& t : summary_texts(*summary)) text += t;
    }
    if (text.empty()) {
      // Reasoning given as content parts (raw reasoning text) when there is no summary.
      if (const Json* content = member(item, "content"); content != nullptr && content->is_array()) {
        for (const auto& t : summary_texts(*content)) text += t;
      }
    }
    if (!text.empty()) {
      Json message = Json::object();
      message["role"] = "assistant";
      message["content"] = nullptr;
      message["reasoning_content"] = std::move(text);
      out.push_back(std::move(message));
    }
  } else if (type == "compaction_trigger" || type == "additional_tools") {
    // A compaction request carries nothing for the model; extra tools join the request's tools.
  } else if (type == "compaction" || type == "context_compaction") {
    const std::string* summary = string_member(item, "encrypted_content");
    std::string text(kCompactionPrefix);
    if (summary != nullptr && !summary->empty() && summary->rfind("gAAAAA", 0) != 0) {
      text += *summary;
    } else {
      text += kCompactionMissing;
    }
    out.push_back(Json::object({{"role", "system"}, {"content", std::move(text)}}));
  } else {
    log::warnf(kLogTarget, "[CodexProxy] Skipped input item of type {}", type.empty() ? "(none)" : type);
  }
  return out;
}

namespace {

constexpr std::string_view kReasoningPlaceholder = "(earlier reasoning is not available)";

bool is_role(const Json& message, std::string_view role) {
  const std::string* r = string_member(message, "role");
  return r != nullptr && *r == role;
}

bool is_compaction_summary(const Json& message) {
  const std::string* content = string_member(message, "content");
  return content != nullptr && content->rfind(kCompactionPrefix, 0) == 0;
}

// The request's instructions, then the conversation stored under "previous_response_id". The new
// instructions stand in only for the instructions message the stored conversation began with; a
// stored system message further on (or a leading compaction summary) is kept.
std::vector<Json> leading_messages(const Json& body, const SessionStore& store) {
  std::vector<Json> messages;
  const std::string* instructions = string_member(body, "instructions");
  if (instructions != nullptr && !instructions->empty()) {
    messages.push_back(Json::object({{"role", "system"}, {"content", *instructions}}));
  }
  const std::string* previous = string_member(body, "previous_response_id");
  if (previous != nullptr && store.has_response(*previous)) {
    std::vector<Json> history = store.get_history(*previous);
    std::size_t skip = 0;
    if (!messages.empty() && !history.empty() && is_role(history.front(), "system") &&
        !is_compaction_summary(history.front())) {
      skip = 1;
    }
    for (std::size_t i = skip; i < history.size(); ++i) messages.push_back(std::move(history[i]));
  } else if (previous != nullptr && !previous->empty()) {
    log::warnf(kLogTarget, "[CodexProxy] previous_response_id {} is not stored; continuing without it", *previous);
  }
  return messages;
}

// The input items as chat messages. Items of one assistant turn (reasoning, text, calls) become
// one chat message; the images of tool outputs follow the tool messages of their turn.
void append_input(const Json& body, ToolNameMap& names, std::vector<Json>& messages) {
  const std::size_t input_start = messages.size();
  const Json* input = member(body, "input");
  if (input == nullptr) return;
  if (input->is_string()) {
    messages.push_back(Json::object({{"role", "user"}, {"content", *input}}));
    return;
  }
  if (!input->is_array()) return;
  std::vector<Json> held_images;
  auto release_images = [&] {
    for (auto& m : held_images) messages.push_back(std::move(m));
    held_images.clear();
  };
  for (const auto& item : *input) {
    for (auto& message : convert_input_item(item, names)) {
      if (message.contains(kToolImagesMarker)) {
        message.erase(std::string(kToolImagesMarker));
        held_images.push_back(std::move(message));
        continue;
      }
      if (!is_role(message, "tool")) release_images();
      if (messages.size() > input_start && is_assistant(message) && is_assistant(messages.back())) {
        merge_assistant(messages.back(), std::move(message));
      } else {
        messages.push_back(std::move(message));
      }
    }
  }
  release_images();
  // Reasoning that no assistant turn followed has nothing to belong to.
  messages.erase(std::remove_if(messages.begin() + static_cast<std::ptrdiff_t>(input_start), messages.end(),
                                [](const Json& m) { return is_reasoning_only(m); }),
                 messages.end());
  for (std::size_t i = input_start; i < messages.size(); ++i) {
    Json& m = messages[i];
    if (is_assistant(m) && member(m, "tool_calls") == nullptr && m["content"].is_null()) m["content"] = "";
  }
}

// Tool calls without a function name cannot be sent; neither can the answers to them.
void drop_unnamed_calls(std::vector<Json>& messages) {
  std::set<std::string> dropped_ids;
  for (auto& message : messages) {
    if (!is_assistant(message)) continue;
    Json* calls = message.contains("tool_calls") ? &message["tool_calls"] : nullptr;
    if (calls == nullptr || !calls->is_array()) continue;
    Json kept = Json::array();
    for (auto& call : *calls) {
      const Json* function = member(call, "function");
      const std::string* name = function != nullptr ? string_member(*function, "name") : nullptr;
      if (name == nullptr || trim_unicode_space(*name).empty()) {
        if (const std::string* id = string_member(call, "id")) dropped_ids.insert(*id);
        log::warn(kLogTarget, "[CodexProxy] Dropped a tool_call without a function name from the request");
        continue;
      }
      kept.push_back(std::move(call));
    }
    if (kept.empty()) {
      message.erase("tool_calls");
      if (message["content"].is_null()) message["content"] = "";
    } else {
      *calls = std::move(kept);
    }
  }
  if (!dropped_ids.empty()) prune_after_dropped_calls(messages, dropped_ids);
}

// A tool message whose call is not in the conversation before it (its call item was skipped, or
// never sent) is refused by providers on this and every later turn: it goes, with a log line.
void drop_orphan_outputs(std::vector<Json>& messages) {
  std::set<std::string> called;
  auto orphan = [&](const Json& message) {
    if (is_assistant(message)) {
      for (const auto& id : tool_call_ids(json_or_null(member(message, "tool_calls")))) called.insert(id);
      return false;
    }
    if (!is_role(message, "tool")) return false;
    const std::string* id = string_member(message, "tool_call_id");
    if (id != nullptr && called.count(*id) > 0) return false;
    log::warnf(kLogTarget, "[CodexProxy] Dropped tool output for call_id {}: its tool call is not in the conversation",
               id != nullptr ? *id : std::string("(none)"));
    return true;
  };
  messages.erase(std::remove_if(messages.begin(), messages.end(), orphan), messages.end());
}

// The remembered reasoning of a turn's tool calls: only a call remembered under the same
// conversation, id, name and arguments counts.
std::optional<std::string> call_reasoning(const Json& calls, const SessionStore& store, std::string_view conversation) {
  for (const auto& call : calls) {
    const std::string* id = string_member(call, "id");
    if (id == nullptr || id->empty()) continue;
    const Json* function = member(call, "function");
    const std::string* name = function != nullptr ? string_member(*function, "name") : nullptr;
    const std::string* arguments = function != nullptr ? string_member(*function, "arguments") : nullptr;
    auto reasoning = store.get_call_reasoning(call_reasoning_key(conversation, *id, name != nullptr ? *name : "",
                                                                 arguments != nullptr ? *arguments : ""));
    if (reasoning) return reasoning;
  }
  return std::nullopt;
}

// Providers that think want their earlier reasoning back on the assistant turns it led to: by
// call or by text from the store, within the same conversation. A provider in thinking mode (the
// conversation already carries reasoning) refuses a tool-call turn without any, so one the store
// cannot fill gets a placeholder.
void restore_reasoning(std::vector<Json>& messages, const SessionStore& store, std::string_view conversation) {
  bool thinking = false;
  for (auto& message : messages) {
    if (!is_assistant(message)) continue;
    if (has_nonempty_string(message, "reasoning_content")) {
      thinking = true;
      continue;
    }
    std::optional<std::string> reasoning;
    if (const Json* calls = member(message, "tool_calls"); calls != nullptr && calls->is_array()) {
      reasoning = call_reasoning(*calls, store, conversation);
      if (reasoning) {
        log::debug(kLogTarget, fmt::format("[CodexProxy] Restored reasoning_content for tool_calls {}", tool_call_ids(*calls)));
      }
    }
    if (!reasoning) {
      if (const Json* content = member(message, "content")) reasoning = store.get_content_reasoning(*content, conversation);
    }
    if (reasoning) {
      message["reasoning_content"] = std::move(*reasoning);
      thinking = true;
    }
  }
  if (!thinking) return;
  for (auto& message : messages) {
    if (is_assistant(message) && member(message, "tool_calls") != nullptr &&
        !has_nonempty_string(message, "reasoning_content")) {
      message["reasoning_content"] = std::string(kReasoningPlaceholder);
    }
  }
}

// Every tool call needs an answer before the conversation goes on.
void answer_unanswered_calls(std::vector<Json>& messages) {
  std::set<std::string> answered;
  for (const auto& message : messages) {
    if (!is_role(message, "tool")) continue;
    if (const std::string* id = string_member(message, "tool_call_id")) answered.insert(*id);
  }
  std::vector<std::pair<std::size_t, std::vector<std::string>>> orphans;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!is_assistant(messages[i])) continue;
    const Json* calls = member(messages[i], "tool_calls");
    if (calls == nullptr || !calls->is_array()) continue;
    auto ids = unanswered_call_ids(*calls, answered);
    if (ids.empty()) continue;
    for (const auto& id : ids) answered.insert(id);
    orphans.emplace_back(i, std::move(ids));
  }
  for (auto it = orphans.rbegin(); it != orphans.rend(); ++it) {
    log::warnf(kLogTarget, "[CodexProxy] Synthesizing placeholder tool messages for orphan call_ids {} after assistant at index {}",
               it->second, it->first);
    auto placeholders = placeholder_tool_results(it->second);
    messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(it->first) + 1,
                    std::make_move_iterator(placeholders.begin()), std::make_move_iterator(placeholders.end()));
  }
}

// "stream" (true unless the request says otherwise) and, when streaming, usage in the stream.
void set_stream_members(const Json& body, Json& chat) {
  const Json* stream = member(body, "stream");
  const bool streaming = stream != nullptr && stream->is_boolean() ? stream->get<bool>() : true;
  chat["stream"] = streaming;
  if (!streaming) return;
  const Json* own = member(body, "stream_options");
  Json options = own != nullptr && own->is_object() ? *own : Json::object();
  options["include_usage"] = true;
  chat["stream_options"] = std::move(options);
}

// Chat providers know low, medium and high; Codex's strongest efforts become the strongest they take.
std::string chat_effort(const std::string& effort) {
  if (effort == "xhigh" || effort == "max") return "high";
  return effort;
}

void set_sampling_members(const Json& body, Json& chat) {
  if (const Json* max = member(body, "max_output_tokens"); max != nullptr && max->is_number()) chat["max_tokens"] = *max;
  for (const char* key : {"temperature", "top_p"}) {
    if (const Json* v = member(body, key); v != nullptr && v->is_number()) chat[key] = *v;
  }
  if (const Json* reasoning = member(body, "reasoning")) {
    if (const std::string* effort = string_member(*reasoning, "effort")) chat["reasoning_effort"] = chat_effort(*effort);
  }
  if (auto format = convert_text_format(body)) chat["response_format"] = std::move(*format);
}

void set_tool_members(const Json& body, ToolConversion& tools, Json& chat) {
  if (!tools.tools.empty()) {
    chat["tools"] = std::move(tools.tools);
    if (const Json* choice = member(body, "tool_choice")) {
      if (auto converted = convert_tool_choice(*choice)) chat["tool_choice"] = std::move(*converted);
    }
    if (const Json* parallel = member(body, "parallel_tool_calls"); parallel != nullptr && parallel->is_boolean()) {
      chat["parallel_tool_calls"] = *parallel;
    }
  }
  for (auto& [key, value] : tools.members) chat[key] = value;
  if (!tools.dropped_types.empty()) {
    log::warnf(kLogTarget, "[CodexProxy] Dropped {} non-function tool(s): {}", tools.dropped_types.size(),
               fmt::join(sorted_dropped_tool_types(tools.dropped_types), ", "));
  }
}

}  // namespace

Result<Json> convert_responses_request(const Json& body, const SessionStore& store, ToolNameMap* tool_names_out) {
  // Every later step walks the body recursively: its depth is bounded first.
  if (nests_deeper_than(body, kMaxRequestDepth)) {
    return make_error(fmt::format("Request body nests deeper than {} levels", kMaxRequestDepth));
  }
  ToolNameMap local_names;
  ToolNameMap& names = tool_names_out != nullptr ? *tool_names_out : local_names;
  // Tools first: they fill the name map that replayed calls are flattened with.
  ToolConversion tools = convert_tools(body, names);

  std::vector<Json> messages = leading_messages(body, store);
  append_input(body, names, messages);
  drop_unnamed_calls(messages);
  drop_orphan_outputs(messages);
  const std::string* conversation = string_member(body, "prompt_cache_key");
  restore_reasoning(messages, store, conversation != nullptr ? *conversation : std::string_view());
  answer_unanswered_calls(messages);

  Json chat = Json::object();
  if (const Json* model = member(body, "model")) chat["model"] = *model;
  Json message_array = Json::array();
  for (auto& m : messages) message_array.push_back(std::move(m));
  chat["messages"] = std::move(message_array);
  set_stream_members(body, chat);
  set_sampling_members(body, chat);
  set_tool_members(body, tools, chat);
  sort_keys(chat);
  return chat;
}

std::optional<Json> request_without_refused_parameter(const Json& chat, std::uint16_t status, std::string_view body) {
  // Every parameter the one refusal names goes at once: there is only one more try.
  std::optional<Json> retry;
  for (const char* parameter : kRefusableParameters) {
    if (!chat.contains(parameter) || !error_names_parameter(status, body, parameter)) continue;
    if (!retry) retry = chat;
    retry->erase(parameter);
    log::warnf(kLogTarget, "[CodexProxy] Upstream refused {}; sending the request once more without it", parameter);
  }
  return retry;
}

std::optional<Json> request_with_reasoning_placeholders(const Json& chat, std::uint16_t status, std::string_view body) {
  if (!error_names_parameter(status, body, "reasoning_content")) return std::nullopt;
  return with_reasoning_placeholders(chat);
}

std::optional<Json> with_reasoning_placeholders(const Json& chat) {
  const Json* messages = member(chat, "messages");
  if (messages == nullptr || !messages->is_array()) return std::nullopt;
  Json retry = chat;
  std::size_t filled = 0;
  for (auto& message : retry["messages"]) {
    if (is_assistant(message) && member(message, "tool_calls") != nullptr &&
        !has_nonempty_string(message, "reasoning_content")) {
      message["reasoning_content"] = std::string(kReasoningPlaceholder);
      ++filled;
    }
  }
  if (filled == 0) return std::nullopt;
  log::warnf(kLogTarget, "[CodexProxy] Upstream wants reasoning_content on tool-call turns; a placeholder goes on {} of them",
             filled);
  return retry;
}

std::optional<Json> request_after_refusal(const Json& chat, std::uint16_t status, std::string_view body) {
  if (auto remedy = remedy_for_refusal(chat, status, body)) return std::move(remedy->request);
  return std::nullopt;
}

std::optional<Remedy> remedy_for_refusal(const Json& chat, std::uint16_t status, std::string_view body) {
  if (auto retry = request_without_refused_parameter(chat, status, body)) {
    Remedy remedy{std::move(*retry), {}};
    for (const char* parameter : kRefusableParameters) {
      if (chat.contains(parameter) && !remedy.request.contains(parameter)) remedy.names.emplace_back(parameter);
    }
    return remedy;
  }
  if (auto retry = request_with_reasoning_placeholders(chat, status, body)) {
    return Remedy{std::move(*retry), {std::string(kReasoningRemedy)}};
  }
  return std::nullopt;
}

Json request_with_remedies(Json chat, const std::set<std::string>& remedies) {
  for (const auto& name : remedies) {
    if (name == kReasoningRemedy) {
      if (auto filled = with_reasoning_placeholders(chat)) chat = std::move(*filled);
    } else {
      chat.erase(name);
    }
  }
  return chat;
}

}  // namespace vantreel::services::codex_proxy
