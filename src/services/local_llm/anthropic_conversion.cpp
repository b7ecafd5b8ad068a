#include "services/local_llm/anthropic_conversion.hpp"

#include "services/local_llm/tool_protocol.hpp"
#include "utils/json_string.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantreel::services::local_llm {

namespace {

const Json* member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

bool has_type(const Json& block, std::string_view type) {
  const Json* t = member(block, "type");
  return t && t->is_string() && t->get_ref<const std::string&>() == type;
}

// The "text" of every element that has a text "text", whatever its type; joined.
std::string collect_part_texts(const Json& parts) {
  std::string out;
  for (const auto& p : parts)
    if (const Json* t = member(p, "text"); t && t->is_string()) out += t->get_ref<const std::string&>();
  return out;
}

// The "text" of the blocks of type "text"; joined.
std::string collect_text_block_texts(const Json& blocks) {
  std::string out;
  for (const auto& b : blocks)
    if (has_type(b, "text"))
      if (const Json* t = member(b, "text"); t && t->is_string()) out += t->get_ref<const std::string&>();
  return out;
}

std::vector<const Json*> collect_blocks(const Json& blocks, std::string_view type) {
  std::vector<const Json*> out;
  for (const auto& b : blocks)
    if (has_type(b, type)) out.push_back(&b);
  return out;
}

std::string system_text(const Json& request) {
  const Json* system = member(request, "system");
  if (!system) return {};
  if (system->is_string()) return system->get<std::string>();
  if (system->is_array()) return collect_part_texts(*system);
  return {};
}

Json tool_message(const Json& block) {
  const Json* id = member(block, "tool_use_id");
  const Json* content = member(block, "content");
  std::string text;
  if (content && content->is_string())
    text = content->get<std::string>();
  else if (content && content->is_array())
    text = collect_part_texts(*content);
  return {{"role", "tool"}, {"tool_call_id", id && id->is_string() ? id->get<std::string>() : ""}, {"content", text}};
}

void add_messages(const Json& message, Json& out) {
  const Json* r = member(message, "role");
  std::string role = r && r->is_string() ? r->get<std::string>() : "user";
  const Json* content = member(message, "content");
  if (content && content->is_string()) {
    out.push_back({{"role", role}, {"content", *content}});
    return;
  }
  if (!content || !content->is_array()) {
    out.push_back({{"role", role}, {"content", ""}});
    return;
  }
  std::string text = collect_text_block_texts(*content);
  auto uses = collect_blocks(*content, "tool_use");
  auto results = collect_blocks(*content, "tool_result");
  if (!uses.empty()) {
    Json m = {{"role", "assistant"}, {"tool_calls", tool_use_blocks_to_tool_calls(uses)}};
    if (!text.empty()) m["content"] = text;
    out.push_back(std::move(m));
  } else if (!results.empty()) {
    for (const Json* block : results) out.push_back(tool_message(*block));
    // Text sent beside the results (a user's note after a tool ran) follows them, not lost.
    if (!text.empty()) out.push_back({{"role", role}, {"content", text}});
  } else {
    out.push_back({{"role", role}, {"content", text}});
  }
}

bool is_non_negative_integer(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

std::string stop_reason(const Json* finish) {
  if (!finish || !finish->is_string()) return "end_turn";
  const auto& f = finish->get_ref<const std::string&>();
  if (f == "stop" || f == "end_turn") return "end_turn";
  if (f == "length") return "max_tokens";
  if (f == "tool_calls") return "tool_use";
  return f;
}

std::uint64_t count_member(const Json* holder, const char* key) {
  const Json* n = holder ? member(*holder, key) : nullptr;
  return n && is_non_negative_integer(*n) ? n->get<std::uint64_t>() : 0;
}

}  // namespace

Json openai_usage_to_anthropic(const Json& usage) {
  const std::uint64_t prompt = count_member(&usage, "prompt_tokens");
  const Json* details = member(usage, "prompt_tokens_details");
  const Json* cached = details ? member(*details, "cached_tokens") : nullptr;
  Json out = {{"output_tokens", count_member(&usage, "completion_tokens")}};
  if (cached && is_non_negative_integer(*cached)) {
    // Anthropic counts cache reads apart from the input; Chat counts them inside the prompt.
    std::uint64_t read = std::min(prompt, cached->get<std::uint64_t>());
    out["cache_read_input_tokens"] = read;
    out["input_tokens"] = prompt - read;
  } else {
    out["input_tokens"] = prompt;
  }
  return out;
}

Json anthropic_tool_choice_to_openai(const Json& choice) {
  if (choice.is_string()) {
    const auto& s = choice.get_ref<const std::string&>();
    if (s == "auto" || s == "none" || s == "required") return s;
    return nullptr;
  }
  const Json* type = member(choice, "type");
  if (!type || !type->is_string()) return nullptr;
  const auto& t = type->get_ref<const std::string&>();
  if (t == "auto") return "auto";
  if (t == "none") return "none";
  if (t == "any") return "required";
  if (t == "tool") {
    const Json* name = member(choice, "name");
    if (name && name->is_string()) return {{"type", "function"}, {"function", {{"name", *name}}}};
  }
  return nullptr;
}

Json anthropic_to_openai_request(const Json& request) {
  Json messages = Json::array();
  if (std::string system = system_text(request); !system.empty())
    messages.push_back({{"role", "system"}, {"content", std::move(system)}});
  if (const Json* list = member(request, "messages"); list && list->is_array())
    for (const auto& m : *list) add_messages(m, messages);

  Json out = Json::object();
  const Json* model = member(request, "model");
  out["model"] = model && model->is_string() ? *model : Json("local-model");
  out["messages"] = std::move(messages);
  const Json* max_tokens = member(request, "max_tokens");
  out["max_tokens"] = max_tokens && is_non_negative_integer(*max_tokens) ? Json(max_tokens->get<std::uint64_t>())
                                                                          : Json(4096);
  const Json* temperature = member(request, "temperature");
  out["temperature"] = temperature && temperature->is_number() ? temperature->get<double>() : 0.7;
  const Json* stream = member(request, "stream");
  out["stream"] = stream && stream->is_boolean() ? stream->get<bool>() : false;
  // llama-server reports a streamed answer's usage only when asked, in a chunk of its own.
  if (out["stream"] == Json(true)) out["stream_options"] = {{"include_usage", true}};

  const Json* tools = member(request, "tools");
  if (tools && tools->is_array() && !tools->empty()) {
    Json converted = Json::array();
    for (const auto& t : *tools) converted.push_back(anthropic_tools_to_openai(t));
    out["tools"] = std::move(converted);
    if (const Json* choice = member(request, "tool_choice"))
      if (Json c = anthropic_tool_choice_to_openai(*choice); !c.is_null()) out["tool_choice"] = std::move(c);
  }
  return out;
}

std::optional<Json> parse_tool_arguments(std::string_view text) {
  if (json_string::nests_deeper_than(text)) return std::nullopt;
  // A byte-order mark is no blank.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return Json::object();
  Json v = Json::parse(text, nullptr, false);
  if (v.is_discarded()) return Json::object();
  return v;
}

Result<Json> openai_to_anthropic_response(const Json& answer, std::uint64_t now_ms) {
  const Json* model = member(answer, "model");
  const Json* choice = nullptr;
  if (const Json* choices = member(answer, "choices"); choices && choices->is_array() && !choices->empty())
    choice = &(*choices)[0];
  const Json* message = choice ? member(*choice, "message") : nullptr;
  const Json* finish = choice ? member(*choice, "finish_reason") : nullptr;
  const Json* usage = member(answer, "usage");

  Json content = Json::array();
  if (message) {
    if (const Json* text = member(*message, "content"); text && text->is_string() && !text->empty())
      content.push_back({{"type", "text"}, {"text", *text}});
    if (const Json* calls = member(*message, "tool_calls"); calls && calls->is_array())
      for (const auto& call : *calls) {
        const Json* id = member(call, "id");
        const Json* function = member(call, "function");
        const Json* name = function ? member(*function, "name") : nullptr;
        const Json* args = function ? member(*function, "arguments") : nullptr;
        auto input = parse_tool_arguments(args && args->is_string() ? std::string_view(args->get_ref<const std::string&>())
                                                                    : std::string_view("{}"));
        if (!input)
          return make_error(fmt::format("a tool call's arguments nest deeper than {} levels", json_string::kMaxJsonDepth));
        content.push_back({{"type", "tool_use"},
                           {"id", id && id->is_string() ? *id : Json("call_0")},
                           {"name", name && name->is_string() ? *name : Json("")},
                           {"input", std::move(*input)}});
      }
  }
  if (content.empty()) content.push_back({{"type", "text"}, {"text", ""}});

  return Json{{"id", "msg_" + std::to_string(now_ms)},
          {"type", "message"},
          {"role", "assistant"},
          {"content", std::move(content)},
          {"model", model && model->is_string() ? *model : Json("local-model")},
          {"stop_reason", stop_reason(finish && finish->is_string() ? finish : nullptr)},
          {"stop_sequence", nullptr},
          {"usage", openai_usage_to_anthropic(usage ? *usage : Json::object())}};
}

Result<Json> openai_to_anthropic_response(const Json& answer) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return openai_to_anthropic_response(answer, ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
}

}  // namespace vantreel::services::local_llm
