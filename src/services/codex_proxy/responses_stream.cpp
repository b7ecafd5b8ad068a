#include "services/codex_proxy/responses_stream.hpp"

namespace vantreel::services::codex_proxy {

ResponsesStream::ResponsesStream(std::shared_ptr<SessionStore> store, std::optional<std::string> client_model,
                                 std::vector<Json> request_messages, bool store_flag, ToolNameMap tool_names,
                                 std::string conversation)
    : converter_(std::move(store), std::move(client_model), std::move(request_messages)) {
  converter_.set_store(store_flag);
  converter_.set_conversation(std::move(conversation));
  converter_.set_tool_names(std::move(tool_names));
}

std::vector<std::string> ResponsesStream::frames() {
  const auto& frames = converter_.take_sse_frames();
  return std::vector<std::string>(frames.begin(), frames.end());
}

void ResponsesStream::take_into(std::string& out) {
  if (out.empty()) {
    converter_.take_sse(out);
    std::string().swap(frame_);
    return;
  }
  converter_.take_sse(frame_);
  out.append(frame_);
}

std::vector<std::string> ResponsesStream::start() {
  converter_.emit_lifecycle_start();
  return frames();
}

void ResponsesStream::feed_only(std::string_view upstream_bytes) {
  if (converter_.finished()) return;
  auto text = decoder_.decode(upstream_bytes);
  if (!text) {
    converter_.fail_response("Upstream sent non-UTF-8 bytes", "upstream_encoding_error");
  } else if (!text->empty()) {
    converter_.feed_sse_text(*text);
  }
}

std::vector<std::string> ResponsesStream::feed(std::string_view upstream_bytes) {
  feed_only(upstream_bytes);
  return frames();
}

std::vector<std::string> ResponsesStream::end() {
  converter_.end_of_stream();
  return frames();
}

std::vector<std::string> ResponsesStream::fail(std::string_view message, std::string_view code) {
  converter_.fail_response(message, code);
  return frames();
}

}  // namespace vantreel::services::codex_proxy
