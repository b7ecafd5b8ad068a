// Feeds arbitrary bytes, cut into arbitrary pieces, through the Anthropic stream re-encoder and
// checks what every Anthropic client relies on: the same events whatever the cuts, valid UTF-8
// JSON in every event, block indices in opening order, one block open at a time, each stopped
// once, and the stream ending either with message_stop or with one error event.
#include "services/local_llm/anthropic_stream.hpp"
#include "utils/utf8.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace vantreel::services::local_llm;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

std::string encode(std::string_view bytes, std::uint8_t seed, bool whole) {
  AnthropicStreamEncoder enc("msg_1", 4096);
  std::string out;
  enc.start(out);
  std::size_t at = 0;
  unsigned step = seed;
  while (at < bytes.size() && enc.state() == AnthropicStreamEncoder::State::Open) {
    step = step * 1103515245u + 12345u;
    std::size_t n = whole ? bytes.size() : 1 + (step >> 16) % 64;
    enc.feed(bytes.substr(at, n), out);
    at += n;
  }
  enc.finish(out);
  return out;
}

void check(std::string_view text) {
  require(vantreel::utf8::is_valid(text));
  long next = 0, open = -1;
  bool ended = false, failed = false;
  while (!text.empty()) {
    require(!ended && !failed);
    std::size_t end = text.find("\n\n");
    require(end != std::string_view::npos);
    std::string_view frame = text.substr(0, end);
    text.remove_prefix(end + 2);
    require(frame.starts_with("event: "));
    std::size_t nl = frame.find('\n');
    require(nl != std::string_view::npos);
    std::string_view name = frame.substr(7, nl - 7);
    std::string_view data = frame.substr(nl + 1);
    require(data.starts_with("data: "));
    auto value = nlohmann::json::parse(data.substr(6), nullptr, false);
    require(value.is_object());
    if (name == "content_block_start") {
      require(open == -1 && value["index"] == next);
      open = next++;
    } else if (name == "content_block_delta") {
      require(value["index"] == open);
    } else if (name == "content_block_stop") {
      require(value["index"] == open);
      open = -1;
    } else if (name == "message_delta") {
      require(open == -1);
    } else if (name == "message_stop") {
      ended = true;
    } else if (name == "error") {
      failed = true;
    } else {
      require(name == "message_start");
    }
  }
  require(ended || failed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string whole = encode(bytes, data[0], true);
  check(whole);
  require(encode(bytes, data[0], false) == whole);
  return 0;
}
