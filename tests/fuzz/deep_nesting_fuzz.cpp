// Codex-shaped requests with arrays and objects nested to any depth in the places a request
// carries free-form JSON (tool parameters, call arguments, content parts, tool outputs, the text
// format): the converter refuses what is too deep with an error and never recurses down it, so no
// input runs the stack out. The bytes choose where the nesting goes, its shape and its depth.
#include "services/codex_proxy/protocol_converter.hpp"
#include "services/codex_proxy/session_store.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace vantreel::services::codex_proxy;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// A JSON text nested `depth` levels deep; each byte of `shape` picks an array or an object level.
std::string nested_text(std::size_t depth, const std::uint8_t* shape, std::size_t shape_size) {
  std::string open, close;
  open.reserve(depth * 6);
  close.reserve(depth);
  for (std::size_t i = 0; i < depth; ++i) {
    const bool object = shape_size > 0 && (shape[i % shape_size] & 1) != 0;
    open += object ? "{\"k\":" : "[";
    close += object ? '}' : ']';
  }
  return open + "1" + std::string(close.rbegin(), close.rend());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const char* const kPlaces[] = {
      R"({"model":"m","tools":[{"type":"function","name":"f","parameters":@}],"input":"q"})",
      R"({"model":"m","input":[{"type":"function_call","call_id":"c","name":"f","arguments":@}]})",
      R"({"model":"m","input":[{"type":"message","role":"user","content":[@]}]})",
      R"({"model":"m","input":[{"type":"function_call","call_id":"c","name":"f","arguments":"{}"},{"type":"function_call_output","call_id":"c","output":[@]}]})",
      R"({"model":"m","input":"q","text":{"format":{"type":"json_schema","name":"n","schema":@}}})",
      R"({"model":"m","input":[{"type":"additional_tools","tools":[{"type":"namespace","name":"ns","tools":[{"type":"function","name":"g","parameters":@}]}]}]})",
      R"({"model":"m","input":"q","metadata":@,"stream_options":@})",
  };
  const std::string place = kPlaces[data[0] % (sizeof kPlaces / sizeof kPlaces[0])];
  // Depths around the bound and far past it.
  const std::size_t depth = (static_cast<std::size_t>(data[1]) << 8 | data[2]) % 4 == 0
                                ? (static_cast<std::size_t>(data[1]) << 8 | data[2]) * 4
                                : kMaxRequestDepth - 4 + data[2] % 8;
  const std::string nested = nested_text(depth, data + 3, size - 3);
  std::string text;
  for (char c : place) {
    if (c == '@') {
      text += nested;
    } else {
      text += c;
    }
  }
  // Outside text is parsed only through the bounded parser: too deep, and it is refused unbuilt.
  require(parse_bounded(text).is_discarded() == text_nests_deeper_than(text, kMaxJsonDepth));
  // A value past the bound (but one the library still builds safely) must be refused too.
  Json body = parse_bounded(text, 2048);
  if (body.is_discarded()) return 0;
  static SessionStore store;
  ToolNameMap names;
  auto chat = convert_responses_request(body, store, &names);
  require(chat.ok() == !nests_deeper_than(body, kMaxRequestDepth));
  if (chat.ok()) require(chat->contains("messages"));
  return 0;
}
