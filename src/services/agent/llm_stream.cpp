#include "services/agent/llm_stream.hpp"

#include <nlohmann/json.hpp>

#include "services/codex_proxy/chunk_reader.hpp"
#include "utils/json_string.hpp"

namespace vantreel::services::agent {

namespace {

using nlohmann::json;

constexpr std::string_view kCutText = "The model's stream ended before the answer was complete";
constexpr std::string_view kMalformedText = "The model sent a malformed stream event";

// An event parsed whole, or discarded. Its nesting is counted on the text first, as the chunk
// reader does: the values below are copied and written, which recurses.
json parse_event(std::string_view data) {
  if (json_string::nests_deeper_than(data)) return json(json::value_t::discarded);
  return json::parse(data, nullptr, false);
}

std::string text_at(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::uint64_t count_at(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

// The message of a provider's error object ({"error": {"message": ...}} or {"message": ...}).
std::string error_message(const json& o) {
  const json* e = &o;
  if (auto it = o.find("error"); it != o.end()) {
    if (it->is_string()) return it->get<std::string>();
    if (it->is_object()) e = &*it;
  }
  std::string message = text_at(*e, "message");
  if (message.empty()) message = o.dump();
  return message;
}

}  // namespace

StreamParser::StreamParser(LlmProtocol protocol, StreamSink sink)
    : protocol_(protocol),
      sink_(std::move(sink)),
      chunk_reader_(std::make_unique<codex_proxy::ChunkReader>()),
      chunk_(std::make_unique<codex_proxy::ChunkFields>()) {}
StreamParser::~StreamParser() = default;
StreamParser::StreamParser(StreamParser&&) noexcept = default;

bool StreamParser::line(std::string_view line) {
  if (finished_ || failure_) return false;
  if (line.empty()) {
    event_name_.clear();
    return true;
  }
  if (line.front() == ':') return true;  // comment (keep-alive)
  if (line.starts_with("event:")) {
    line.remove_prefix(6);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    event_name_.assign(line);
    return true;
  }
  if (!line.starts_with("data:")) return true;
  line.remove_prefix(5);
  if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  event(line);
  return !finished_ && !failure_;
}

void StreamParser::fail(std::string text) {
  if (!failure_) failure_ = std::move(text);
}

void StreamParser::end_of_body() {
  if (finished_ || failure_) return;
  // A Chat stream may omit "[DONE]" once its finish reason came.
  if (protocol_ == LlmProtocol::OpenAiChat && !reply_.stop_reason.empty()) {
    finished_ = true;
    return;
  }
  fail(std::string(kCutText));
}

void StreamParser::event(std::string_view data) {
  saw_data_ = true;
  if (protocol_ == LlmProtocol::OpenAiChat) {
    if (data == "[DONE]") {
      finished_ = true;
      return;
    }
    openai_chunk(data);
  } else {
    anthropic_event(data);
  }
}

void StreamParser::openai_chunk(std::string_view data) {
  // The common chunk goes through the proxy's chunk reader, which builds only what is used; a
  // chunk that may carry an error object takes the full parse below.
  if (data.find("\"error\"") == std::string_view::npos) return openai_fast(data);
  json chunk = parse_event(data);
  if (!chunk.is_object()) return fail(std::string(kMalformedText));
  if (chunk.contains("error")) return fail(error_message(chunk));
  if (auto u = chunk.find("usage"); u != chunk.end() && u->is_object()) {
    reply_.usage.input_tokens = count_at(*u, "prompt_tokens");
    reply_.usage.output_tokens = count_at(*u, "completion_tokens");
  }
  auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) return;
  const json& choice = (*choices)[0];
  if (auto fr = choice.find("finish_reason"); fr != choice.end() && fr->is_string())
    reply_.stop_reason = fr->get<std::string>();
  auto delta = choice.find("delta");
  if (delta == choice.end() || !delta->is_object()) return;

  if (std::string r = text_at(*delta, "reasoning_content"); !r.empty()) {
    reply_.thinking += r;
    if (sink_.on_thinking) sink_.on_thinking(r);
  }
  if (std::string c = text_at(*delta, "content"); !c.empty()) {
    reply_.text += c;
    if (sink_.on_text) sink_.on_text(c);
  }
  auto calls = delta->find("tool_calls");
  if (calls == delta->end() || !calls->is_array()) return;
  for (const json& tc : *calls) {
    if (!tc.is_object()) continue;
    int index = tc.contains("index") && tc["index"].is_number_integer() ? tc["index"].get<int>() : 0;
    if (index < 0 || index > 1024) return fail(std::string(kMalformedText));
    if (static_cast<std::size_t>(index) >= slot_of_index_.size()) slot_of_index_.resize(index + 1, -1);
    const json fn = tc.contains("function") && tc["function"].is_object() ? tc["function"] : json::object();
    int& slot = slot_of_index_[index];
    if (slot < 0) {
      slot = static_cast<int>(reply_.tool_calls.size());
      reply_.tool_calls.push_back({text_at(tc, "id"), text_at(fn, "name"), {}});
      if (sink_.on_tool_start) sink_.on_tool_start(reply_.tool_calls.back().id, reply_.tool_calls.back().name);
    }
    LlmToolCall& call = reply_.tool_calls[slot];
    if (std::string args = text_at(fn, "arguments"); !args.empty()) {
      call.arguments += args;
      if (sink_.on_tool_args) sink_.on_tool_args(call.id, args);
    }
  }
}

void StreamParser::openai_fast(std::string_view data) {
  codex_proxy::ChunkFields& f = *chunk_;
  f.clear();
  if (!chunk_reader_->read(data, f)) return fail(std::string(kMalformedText));
  if (f.usage_seen && f.usage.is_object()) {
    auto count = [&](const char* key) -> std::uint64_t {
      auto it = f.usage.find(key);
      return it != f.usage.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
    };
    reply_.usage.input_tokens = count("prompt_tokens");
    reply_.usage.output_tokens = count("completion_tokens");
  }
  if (!f.has_choice) return;
  if (f.finish_reason) reply_.stop_reason = *f.finish_reason;
  if (!f.delta_seen || !f.delta.is_object) return;
  const codex_proxy::DeltaFields& d = f.delta;
  if (!d.reasoning.empty()) {
    reply_.thinking += d.reasoning;
    if (sink_.on_thinking) sink_.on_thinking(d.reasoning);
  }
  if (d.has_content && !d.content.empty()) {
    reply_.text += d.content;
    if (sink_.on_text) sink_.on_text(d.content);
  }
  for (std::size_t i = 0; d.has_tool_calls && i < d.tool_call_count; ++i) {
    const codex_proxy::ToolCallDelta& tc = d.tool_calls[i];
    if (tc.index < 0 || tc.index > 1024) return fail(std::string(kMalformedText));
    auto index = static_cast<std::size_t>(tc.index);
    if (index >= slot_of_index_.size()) slot_of_index_.resize(index + 1, -1);
    int& slot = slot_of_index_[index];
    if (slot < 0) {
      slot = static_cast<int>(reply_.tool_calls.size());
      reply_.tool_calls.push_back({tc.has_id ? tc.id : "", tc.has_name ? tc.name : "", {}});
      if (sink_.on_tool_start) sink_.on_tool_start(reply_.tool_calls.back().id, reply_.tool_calls.back().name);
    }
    LlmToolCall& call = reply_.tool_calls[slot];
    if (tc.has_arguments && !tc.arguments.empty()) {
      call.arguments += tc.arguments;
      if (sink_.on_tool_args) sink_.on_tool_args(call.id, tc.arguments);
    }
  }
}

void StreamParser::anthropic_event(std::string_view data) {
  json ev = parse_event(data);
  if (!ev.is_object()) return fail(std::string(kMalformedText));
  std::string type = text_at(ev, "type");
  if (type.empty()) type = event_name_;

  if (type == "error") return fail(error_message(ev));
  if (type == "message_stop") {
    finished_ = true;
    return;
  }
  if (type == "message_start") {
    if (ev.contains("message") && ev["message"].is_object() && ev["message"].contains("usage") &&
        ev["message"]["usage"].is_object()) {
      const json& u = ev["message"]["usage"];
      reply_.usage.input_tokens = count_at(u, "input_tokens");
      reply_.usage.output_tokens = count_at(u, "output_tokens");
    }
    return;
  }
  if (type == "message_delta") {
    if (ev.contains("delta") && ev["delta"].is_object()) {
      if (std::string sr = text_at(ev["delta"], "stop_reason"); !sr.empty()) reply_.stop_reason = sr;
    }
    if (ev.contains("usage") && ev["usage"].is_object()) {
      const json& u = ev["usage"];
      if (u.contains("input_tokens") && u["input_tokens"].is_number_unsigned())
        reply_.usage.input_tokens = count_at(u, "input_tokens");
      if (u.contains("output_tokens")) reply_.usage.output_tokens = count_at(u, "output_tokens");
    }
    return;
  }
  int index = ev.contains("index") && ev["index"].is_number_integer() ? ev["index"].get<int>() : -1;
  if (type == "content_block_start") {
    if (index < 0 || index > 1024) return fail(std::string(kMalformedText));
    if (static_cast<std::size_t>(index) >= slot_of_index_.size()) slot_of_index_.resize(index + 1, -1);
    const json block = ev.contains("content_block") && ev["content_block"].is_object() ? ev["content_block"]
                                                                                         : json::object();
    std::string kind = text_at(block, "type");
    if (kind == "tool_use") {
      slot_of_index_[index] = static_cast<int>(reply_.tool_calls.size());
      reply_.tool_calls.push_back({text_at(block, "id"), text_at(block, "name"), {}});
      if (sink_.on_tool_start) sink_.on_tool_start(reply_.tool_calls.back().id, reply_.tool_calls.back().name);
    } else if (kind == "text") {
      if (std::string t = text_at(block, "text"); !t.empty()) {
        reply_.text += t;
        if (sink_.on_text) sink_.on_text(t);
      }
    } else if (kind == "thinking") {
      if (std::string t = text_at(block, "thinking"); !t.empty()) {
        reply_.thinking += t;
        if (sink_.on_thinking) sink_.on_thinking(t);
      }
    }
    return;
  }
  if (type != "content_block_delta") return;  // ping, content_block_stop and unknown events
  if (!ev.contains("delta") || !ev["delta"].is_object()) return;
  const json& d = ev["delta"];
  std::string kind = text_at(d, "type");
  if (kind == "text_delta") {
    std::string t = text_at(d, "text");
    reply_.text += t;
    if (sink_.on_text && !t.empty()) sink_.on_text(t);
  } else if (kind == "thinking_delta") {
    std::string t = text_at(d, "thinking");
    reply_.thinking += t;
    if (sink_.on_thinking && !t.empty()) sink_.on_thinking(t);
  } else if (kind == "signature_delta") {
    reply_.signature = reply_.signature.value_or("") + text_at(d, "signature");
  } else if (kind == "input_json_delta") {
    if (index < 0 || static_cast<std::size_t>(index) >= slot_of_index_.size() || slot_of_index_[index] < 0) return;
    LlmToolCall& call = reply_.tool_calls[slot_of_index_[index]];
    std::string piece = text_at(d, "partial_json");
    call.arguments += piece;
    if (sink_.on_tool_args && !piece.empty()) sink_.on_tool_args(call.id, piece);
  }
}

}  // namespace vantreel::services::agent
