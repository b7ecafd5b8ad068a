#include "services/codex_proxy/sse.hpp"

#include "services/codex_proxy/text.hpp"

namespace vantreel::services::codex_proxy {

std::optional<std::string_view> Utf8Decoder::decode(std::string_view chunk) {
  if (failed_) return std::nullopt;
  std::string_view input = chunk;
  if (!carry_.empty()) {
    joined_.assign(carry_);
    joined_.append(chunk);
    carry_.clear();
    input = joined_;
  }
  Utf8Check check = check_utf8(input);
  switch (check.outcome) {
    case Utf8Check::Outcome::Valid:
      return input;
    case Utf8Check::Outcome::Incomplete: {
      std::string tail(input.substr(check.valid_length));
      std::string_view text = input.substr(0, check.valid_length);
      carry_ = std::move(tail);
      return text;
    }
    case Utf8Check::Outcome::Invalid:
      break;
  }
  failed_ = true;
  return std::nullopt;
}

std::optional<std::string> SseLineReader::finish() {
  if (buffer_.empty()) return std::nullopt;
  std::string line = std::move(buffer_);
  buffer_.clear();
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void append_sse_event(std::string& out, std::string_view type, const Json& data) {
  out.append("event: ");
  out.append(type);
  out.append("\ndata: ");
  append_compact(out, data);
  out.append("\n\n");
}

std::string build_sse_event(std::string_view type, const Json& data) {
  std::string out;
  append_sse_event(out, type, data);
  return out;
}

}  // namespace vantreel::services::codex_proxy
