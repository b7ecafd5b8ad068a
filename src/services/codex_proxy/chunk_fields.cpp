// The field sets the chunk reader fills, and the same fields taken from a fully parsed chunk (the
// reference the reader is checked against, and its path for delta shapes it does not read itself).
#include "services/codex_proxy/chunk_reader.hpp"

#include <cstdint>
#include <limits>
#include <optional>

namespace vantreel::services::codex_proxy {

namespace {

// Values are reset only when set: most chunks have none, and a reset is not free.
void reset(Json& value) {
  if (!value.is_null()) value = Json();
}

}  // namespace

void ChunkFields::clear() {
  usage_seen = false;
  reset(usage);
  reset(error);
  // The texts go back to their spare storage, to be filled again by the next chunk.
  auto keep = [](std::optional<std::string>& text, std::string& spare) {
    if (!text) return;
    spare = std::move(*text);
    text.reset();
  };
  keep(system_fingerprint, spare_fingerprint);
  keep(service_tier, spare_tier);
  has_choice = false;
  keep(finish_reason, spare_finish_reason);
  delta_seen = false;
  delta.clear();
}

void DeltaFields::clear() {
  is_object = false;
  reasoning.clear();
  has_content = false;
  content.clear();
  has_refusal = false;
  refusal.clear();
  has_annotations = false;
  reset(annotations);
  has_tool_calls = false;
  tool_call_count = 0;
  lone_surrogates = false;
}

ToolCallDelta& DeltaFields::add_tool_call() {
  if (tool_call_count == tool_calls.size()) tool_calls.emplace_back();
  ToolCallDelta& call = tool_calls[tool_call_count++];
  call.index = 0;
  call.has_index = call.has_id = call.has_name = call.has_arguments = false;
  call.id.clear();
  call.name.clear();
  call.arguments.clear();
  return call;
}

void collect_text(const Json& value, std::string& out) {
  if (value.is_string()) {
    out += value.get_ref<const std::string&>();
  } else if (value.is_array()) {
    for (const auto& element : value) collect_text(element, out);
  } else if (value.is_object()) {
    const std::string* text = string_member(value, "text");
    if (text != nullptr && !text->empty()) {
      out += *text;
      return;
    }
    const std::string* content = string_member(value, "content");
    if (content != nullptr && !content->empty()) out += *content;
  }
}

namespace {

// The element's "index" when it is an integer that fits 64 signed bits.
std::optional<std::int64_t> tool_call_index(const Json& element) {
  const Json* index = member(element, "index");
  if (index == nullptr) return std::nullopt;
  if (index->is_number_unsigned()) {
    auto u = index->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (index->is_number_integer()) return index->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

void delta_fields_from_json(const Json& delta, DeltaFields& d) {
  d.clear();
  if (!delta.is_object()) return;
  d.is_object = true;
  for (const char* key : {"reasoning_content", "reasoning", "thinking"}) {
    if (const Json* value = member(delta, key)) collect_text(*value, d.reasoning);
  }
  if (d.reasoning.empty()) {
    if (const Json* details = member(delta, "reasoning_details"); details != nullptr && details->is_array()) {
      collect_text(*details, d.reasoning);
    }
  }
  if (const Json* content = member(delta, "content")) {
    if (content->is_string()) {
      d.has_content = true;
      d.content = content->get<std::string>();
    } else if (content->is_array()) {
      // Content sent as parts still carries text.
      d.has_content = true;
      for (const auto& part : *content) {
        if (const std::string* t = string_member(part, "text")) d.content += *t;
      }
    }
  }
  if (const std::string* refusal = string_member(delta, "refusal")) {
    d.has_refusal = true;
    d.refusal = *refusal;
  }
  if (const Json* annotations = member(delta, "annotations"); annotations != nullptr && annotations->is_array()) {
    d.has_annotations = true;
    d.annotations = *annotations;
  }
  if (const Json* calls = member(delta, "tool_calls"); calls != nullptr && calls->is_array()) {
    d.has_tool_calls = true;
    for (const auto& element : *calls) {
      ToolCallDelta& call = d.add_tool_call();
      auto index = tool_call_index(element);
      call.has_index = index.has_value();
      call.index = index.value_or(0);
      if (const std::string* id = string_member(element, "id")) {
        call.has_id = true;
        call.id = *id;
      }
      if (const Json* function = member(element, "function")) {
        if (const std::string* name = string_member(*function, "name")) {
          call.has_name = true;
          call.name = *name;
        }
        if (const std::string* arguments = string_member(*function, "arguments")) {
          call.has_arguments = true;
          call.arguments = *arguments;
        }
      }
    }
  }
}

bool operator==(const ToolCallDelta& a, const ToolCallDelta& b) {
  return a.index == b.index && a.has_index == b.has_index && a.has_id == b.has_id && (!a.has_id || a.id == b.id) && a.has_name == b.has_name &&
         (!a.has_name || a.name == b.name) && a.has_arguments == b.has_arguments &&
         (!a.has_arguments || a.arguments == b.arguments);
}

bool operator==(const DeltaFields& a, const DeltaFields& b) {
  if (a.is_object != b.is_object || a.reasoning != b.reasoning || a.has_content != b.has_content ||
      a.has_refusal != b.has_refusal || a.has_annotations != b.has_annotations ||
      a.has_tool_calls != b.has_tool_calls || a.tool_call_count != b.tool_call_count) {
    return false;
  }
  if (a.has_content && a.content != b.content) return false;
  if (a.has_refusal && a.refusal != b.refusal) return false;
  if (a.has_annotations && a.annotations != b.annotations) return false;
  for (std::size_t i = 0; i < a.tool_call_count; ++i) {
    if (!(a.tool_calls[i] == b.tool_calls[i])) return false;
  }
  return true;
}

ChunkFields chunk_fields_from_json(const Json& chunk) {
  ChunkFields f;
  if (!chunk.is_object()) return f;
  if (const Json* usage = member(chunk, "usage")) {
    f.usage_seen = true;
    f.usage = *usage;
  }
  if (const Json* error = member(chunk, "error")) f.error = *error;
  if (const std::string* fp = string_member(chunk, "system_fingerprint")) f.system_fingerprint = *fp;
  if (const std::string* tier = string_member(chunk, "service_tier")) f.service_tier = *tier;
  const Json* choices = member(chunk, "choices");
  if (choices != nullptr && choices->is_array() && !choices->empty()) {
    f.has_choice = true;
    const Json& first = (*choices)[0];
    if (const std::string* reason = string_member(first, "finish_reason")) f.finish_reason = *reason;
    if (const Json* delta = member(first, "delta")) {
      f.delta_seen = true;
      delta_fields_from_json(*delta, f.delta);
    }
  }
  return f;
}

bool operator==(const ChunkFields& a, const ChunkFields& b) {
  return a.usage_seen == b.usage_seen && (!a.usage_seen || a.usage == b.usage) && a.error == b.error &&
         a.system_fingerprint == b.system_fingerprint && a.service_tier == b.service_tier &&
         a.has_choice == b.has_choice && a.finish_reason == b.finish_reason && a.delta_seen == b.delta_seen &&
         (!a.delta_seen || a.delta == b.delta);
}

}  // namespace vantreel::services::codex_proxy
