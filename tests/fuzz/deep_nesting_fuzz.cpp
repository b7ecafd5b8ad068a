// Arrays and objects nested to any depth where outside JSON comes in, and nothing runs the stack
// out. The bytes choose the door, where the nesting goes, its shape and its depth:
// - Codex-shaped requests, in the places a request carries free-form JSON (tool parameters, call
//   arguments, content parts, tool outputs, the text format): the converter refuses what is too
//   deep with an error and never recurses down it;
// - the agent's stream reader, both model protocols, with the nesting in an event or in a tool
//   call's argument text: the stream fails, or the call's arguments are refused unbuilt, exactly
//   when the text is too deep; what is built is copied and written back safely;
// - the record reader with a member it does not know (a saved server list): too deep and the list
//   is unreadable; otherwise the member is carried through a rewrite.
#include "records/ssh_server.hpp"
#include "records/unknown_members.hpp"
#include "services/agent/llm_stream.hpp"
#include "services/agent/tool_arguments.hpp"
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

// Every '@' of `place` replaced by `nested`.
std::string placed(std::string_view place, const std::string& nested) {
  std::string text;
  for (char c : place) {
    if (c == '@') text += nested;
    else text += c;
  }
  return text;
}

void request_door(std::uint8_t which, const std::string& nested) {
  static const char* const kPlaces[] = {
      R"({"model":"m","tools":[{"type":"function","name":"f","parameters":@}],"input":"q"})",
      R"({"model":"m","input":[{"type":"function_call","call_id":"c","name":"f","arguments":@}]})",
      R"({"model":"m","input":[{"type":"message","role":"user","content":[@]}]})",
      R"({"model":"m","input":[{"type":"function_call","call_id":"c","name":"f","arguments":"{}"},{"type":"function_call_output","call_id":"c","output":[@]}]})",
      R"({"model":"m","input":"q","text":{"format":{"type":"json_schema","name":"n","schema":@}}})",
      R"({"model":"m","input":[{"type":"additional_tools","tools":[{"type":"namespace","name":"ns","tools":[{"type":"function","name":"g","parameters":@}]}]}]})",
      R"({"model":"m","input":"q","metadata":@,"stream_options":@})",
  };
  const std::string text = placed(kPlaces[which % (sizeof kPlaces / sizeof kPlaces[0])], nested);
  // Outside text is parsed only through the bounded parser: too deep, and it is refused unbuilt.
  require(parse_bounded(text).is_discarded() == text_nests_deeper_than(text, kMaxJsonDepth));
  // A value past the bound (but one the library still builds safely) must be refused too.
  Json body = parse_bounded(text, 2048);
  if (body.is_discarded()) return;
  static SessionStore store;
  ToolNameMap names;
  auto chat = convert_responses_request(body, store, &names);
  require(chat.ok() == !nests_deeper_than(body, kMaxRequestDepth));
  if (chat.ok()) require(chat->contains("messages"));
}

// The nesting as a JSON string's content (brackets, quotes and backslashes escaped as needed).
std::string as_json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void stream_door(std::uint8_t which, const std::string& nested) {
  namespace agent = vantreel::services::agent;
  const bool anthropic = which & 1;
  const bool in_arguments = which & 2;  // else in the event itself, where no reader looks
  const std::string arguments = R"({"path":"p","deep":)" + nested + "}";
  std::vector<std::string> lines;
  if (anthropic) {
    lines = {R"(data: {"type":"message_start","message":{"usage":{"input_tokens":1}}})",
             R"(data: {"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"c","name":"f","input":{}}})",
             in_arguments ? R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":)" +
                                as_json_string(arguments) + "}}"
                          : R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{}"},"x":)" +
                                nested + "}",
             R"(data: {"type":"message_delta","delta":{"stop_reason":"tool_use"}})", R"(data: {"type":"message_stop"})"};
  } else {
    const std::string call = in_arguments ? R"({"index":0,"id":"c","function":{"name":"f","arguments":)" + as_json_string(arguments) + "}}"
                                          : R"({"index":0,"id":"c","function":{"name":"f","arguments":"{}"},"x":)" + nested + "}";
    // A chunk that carries "error" anywhere takes the full parse; the others the chunk reader.
    const std::string extra = (which & 4) ? R"(,"error_note":"error")" : "";
    lines = {R"(data: {"choices":[{"index":0,"delta":{"tool_calls":[)" + call + "]}}]" + extra + "}",
             R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})", "data: [DONE]"};
  }
  agent::StreamParser parser(anthropic ? agent::LlmProtocol::AnthropicMessages : agent::LlmProtocol::OpenAiChat, {});
  for (const auto& line : lines)
    if (!parser.line(line)) break;
  parser.end_of_body();
  // An event nested past the bound ends the stream (the readers may count a level apart).
  bool event_too_deep = false;
  for (const auto& line : lines) event_too_deep |= text_nests_deeper_than(line, kMaxJsonDepth + 1);
  if (event_too_deep) require(parser.failure().has_value());
  if (!parser.finished()) return;
  require(parser.reply().tool_calls.size() == 1);
  const std::string& got = parser.reply().tool_calls[0].arguments;
  auto parsed = agent::parse_tool_arguments(got);
  require(parsed.ok() == !text_nests_deeper_than(got, kMaxJsonDepth));
  if (!parsed.ok()) return;
  Json copy = *parsed;  // copied and written back: bounded, so safe
  require(copy.dump() == parsed->dump());
}

void record_door(const std::string& nested) {
  namespace records = vantreel::records;
  const std::string stored = R"([{"id":"a","host":"h","port":22,"username":"u","deep":)" + nested + "}]";
  auto list = records::read_ssh_server_list(stored);
  require(list.ok() == !text_nests_deeper_than(stored, kMaxJsonDepth));
  if (!list.ok()) return;
  std::string written = records::write_ssh_server_list_pretty(*list);
  std::string kept = records::keep_unknown_members(written, stored, records::RecordDef<records::SSHServer>::schema(), "id");
  require(kept.find("\"deep\"") != std::string::npos);
  require(records::read_ssh_server_list(kept).ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Depths around the bound and far past it.
  const std::size_t picked = static_cast<std::size_t>(data[1]) << 8 | data[2];
  const std::size_t depth = picked % 4 == 0 ? picked * 4 : kMaxRequestDepth - 4 + data[2] % 8;
  const std::string nested = nested_text(depth, data + 3, size - 3);
  switch (data[0] % 3) {
    case 0: request_door(data[0] / 3, nested); break;
    case 1: stream_door(data[0] / 3, nested); break;
    default: record_door(nested); break;
  }
  return 0;
}
