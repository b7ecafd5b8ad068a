#include "services/local_llm/anthropic_stream.hpp"

#include "services/codex_proxy/chunk_reader.hpp"
#include "services/local_llm/anthropic_conversion.hpp"
#include "utils/json_string.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

#include <fmt/format.h>

#include <utility>

namespace vantreel::services::local_llm {

namespace {

constexpr std::string_view kProxyTarget = "vantreel_core::services::local_llm::proxy";
constexpr std::string_view kDataPrefix = "data: ";

using json_string::append_quoted;

void append_event(std::string& out, std::string_view name, std::string_view data) {
  out += "event: ";
  out += name;
  out += "\ndata: ";
  out += data;
  out += "\n\n";
}

// How many bytes at the end of `bytes` begin a character that is not complete yet (0 to 3).
std::size_t incomplete_tail(std::string_view bytes) {
  std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

// Finish reasons as the whole-answer converter maps them.
std::string map_finish_reason(std::string_view reason) {
  if (reason == "stop" || reason == "end_turn") return "end_turn";
  if (reason == "length") return "max_tokens";
  if (reason == "tool_calls") return "tool_use";
  return std::string(reason);
}

std::string upstream_error_text(const codex_proxy::Json& error) {
  if (error.is_object())
    if (auto it = error.find("message"); it != error.end() && it->is_string())
      return fmt::format("Upstream llama-server error: {}", it->get<std::string>());
  if (error.is_string()) return fmt::format("Upstream llama-server error: {}", error.get<std::string>());
  return fmt::format("Upstream llama-server error: {}", error.dump(-1, ' ', false, codex_proxy::Json::error_handler_t::replace));
}

}  // namespace

std::string sse_response_head(std::string_view allow_origin) {
  std::string out =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n";
  if (!allow_origin.empty()) out += fmt::format("Access-Control-Allow-Origin: {}\r\nVary: Origin\r\n", allow_origin);
  out += "\r\n";
  return out;
}

std::string anthropic_error_event(std::string_view message, std::string_view type) {
  std::string data = R"({"error":{"message":)";
  append_quoted(data, utf8::to_valid(message));
  data += R"(,"type":)";
  append_quoted(data, type);
  data += R"(},"type":"error"})";
  std::string out;
  append_event(out, "error", data);
  return out;
}

AnthropicStreamEncoder::AnthropicStreamEncoder(std::string message_id, std::size_t line_limit)
    : message_id_(std::move(message_id)), line_limit_(line_limit) {}

void AnthropicStreamEncoder::start(std::string& out) {
  std::string data = R"({"message":{"content":[],"id":)";
  append_quoted(data, message_id_);
  data +=
      R"(,"model":"local-model","role":"assistant","stop_reason":null,"stop_sequence":null,"type":"message",)"
      R"("usage":{"input_tokens":0,"output_tokens":0}},"type":"message_start"})";
  append_event(out, "message_start", data);
  open_block(out, R"({"text":"","type":"text"})", true);
}

void AnthropicStreamEncoder::open_block(std::string& out, std::string_view content_block_json, bool text) {
  stop_open_block(out);
  open_index_ = next_index_++;
  open_is_text_ = text;
  append_event(out, "content_block_start",
               fmt::format(R"({{"content_block":{},"index":{},"type":"content_block_start"}})", content_block_json,
                           open_index_));
}

void AnthropicStreamEncoder::stop_open_block(std::string& out) {
  if (open_index_ < 0) return;
  append_event(out, "content_block_stop", fmt::format(R"({{"index":{},"type":"content_block_stop"}})", open_index_));
  open_index_ = -1;
}

AnthropicStreamEncoder::State AnthropicStreamEncoder::feed(std::string_view bytes, std::string& out) {
  if (state_ != State::Open) return state_;
  // Whole characters only: the bytes of one that the next read completes wait for it.
  std::string joined;
  if (!carry_.empty()) {
    joined = std::move(carry_) + std::string(bytes);
    carry_.clear();
    bytes = joined;
  }
  std::size_t tail = incomplete_tail(bytes);
  carry_.assign(bytes.substr(bytes.size() - tail));
  bytes.remove_suffix(tail);
  if (utf8::is_valid(bytes)) line_.append(bytes);
  else line_ += utf8::to_valid(bytes);

  // The limit holds for every line, finished in this read or not: where the reads were cut must
  // not decide whether a long line passes.
  std::size_t pos = 0;
  while (state_ == State::Open) {
    std::size_t nl = line_.find('\n', pos);
    if (nl == std::string::npos) break;
    if (nl - pos > line_limit_) {
      fail_long_line(out);
      return state_;
    }
    std::string_view line(line_.data() + pos, nl - pos);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl + 1;
    process_line(line, out);
  }
  if (state_ != State::Open) {
    line_.clear();
    return state_;
  }
  line_.erase(0, pos);
  if (line_.size() > line_limit_) fail_long_line(out);
  return state_;
}

void AnthropicStreamEncoder::fail_long_line(std::string& out) {
  log::warnf(kProxyTarget, "[Proxy] Stream error: an upstream event line passed {} bytes", line_limit_);
  line_.clear();
  fail(out, fmt::format("Upstream event line exceeds {} bytes", line_limit_));
}

void AnthropicStreamEncoder::fail(std::string& out, std::string text) {
  state_ = State::Failed;
  out += anthropic_error_event(text);
}

void AnthropicStreamEncoder::process_line(std::string_view line, std::string& out) {
  if (!line.starts_with(kDataPrefix)) return;
  std::string_view payload = line.substr(kDataPrefix.size());
  if (payload == "[DONE]") {
    state_ = State::Done;
    return;
  }
  on_chunk(payload, out);
}

void AnthropicStreamEncoder::on_chunk(std::string_view payload, std::string& out) {
  // One reader per thread: it keeps its buffers from one chunk to the next.
  thread_local codex_proxy::ChunkReader reader;
  thread_local codex_proxy::ChunkFields chunk;
  if (!reader.read(payload, chunk)) return;
  if (!chunk.error.is_null()) {
    // llama-server reports a failure inside the stream: the client must see it as one.
    state_ = State::Failed;
    std::string text = upstream_error_text(chunk.error);
    log::warnf(kProxyTarget, "[Proxy] Stream error: {}", text);
    out += anthropic_error_event(text);
    return;
  }
  if (chunk.usage_seen && chunk.usage.is_object()) usage_ = nlohmann::json(chunk.usage);
  if (!chunk.has_choice) return;
  if (chunk.finish_reason) {
    finish_reason_ = *chunk.finish_reason;
    has_finish_reason_ = true;
  }
  if (!chunk.delta_seen || !chunk.delta.is_object) return;
  const auto& d = chunk.delta;
  if (d.has_content && !d.content.empty()) {
    if (open_index_ < 0 || !open_is_text_) open_block(out, R"({"text":"","type":"text"})", true);
    std::string data = R"({"delta":{"text":)";
    append_quoted(data, d.content);
    data += fmt::format(R"(,"type":"text_delta"}},"index":{},"type":"content_block_delta"}})", open_index_);
    append_event(out, "content_block_delta", data);
  }
  if (!d.has_tool_calls) return;
  for (std::size_t i = 0; i < d.tool_call_count; ++i) {
    const auto& call = d.tool_calls[i];
    current_tool_ = call.has_index && call.index >= 0 ? static_cast<std::uint64_t>(call.index) : 0;
    if (call.has_id) {
      saw_tool_call_ = true;
      std::string block = R"({"id":)";
      append_quoted(block, call.id);
      block += R"(,"input":{},"name":)";
      append_quoted(block, call.has_name ? std::string_view(call.name) : std::string_view());
      block += R"(,"type":"tool_use"})";
      open_block(out, block, false);
      open_tool_ = current_tool_;
      open_tool_nesting_ = json_string::NestingWatch();
    }
    if (!call.has_arguments || call.arguments.empty()) continue;
    if (open_index_ < 0 || open_is_text_ || open_tool_ != current_tool_) {
      log::warnf(kProxyTarget, "[Proxy] Dropped arguments of tool call {}: its block is not open", current_tool_);
      continue;
    }
    if (!open_tool_nesting_.feed(call.arguments)) {
      log::warnf(kProxyTarget, "[Proxy] Stream error: the arguments of tool call {} nest deeper than {} levels",
                 current_tool_, json_string::kMaxJsonDepth);
      return fail(out, fmt::format("Upstream tool call arguments nest deeper than {} levels", json_string::kMaxJsonDepth));
    }
    std::string data = R"({"delta":{"partial_json":)";
    append_quoted(data, call.arguments);
    data += fmt::format(R"(,"type":"input_json_delta"}},"index":{},"type":"content_block_delta"}})", open_index_);
    append_event(out, "content_block_delta", data);
  }
}

std::string AnthropicStreamEncoder::stop_reason() const {
  std::string reason = has_finish_reason_ ? map_finish_reason(finish_reason_) : "end_turn";
  // A tool call that ends as "end_turn" would keep the client from running it.
  if (saw_tool_call_ && reason == "end_turn") reason = "tool_use";
  return reason;
}

void AnthropicStreamEncoder::finish(std::string& out) {
  if (state_ == State::Failed || std::exchange(finished_, true)) return;
  stop_open_block(out);
  std::string data = R"({"delta":{"stop_reason":)";
  append_quoted(data, utf8::to_valid(stop_reason()));
  data += R"(,"stop_sequence":null},"type":"message_delta","usage":)";
  data += usage_.is_object() ? openai_usage_to_anthropic(usage_).dump() : std::string(R"({"output_tokens":0})");
  data += "}";
  append_event(out, "message_delta", data);
  append_event(out, "message_stop", R"({"type":"message_stop"})");
  state_ = State::Done;
}

}  // namespace vantreel::services::local_llm
