// Arbitrary JSON through the request converter, the whole-answer converter and the error
// classification: none may crash, and the converted request keeps its basic shape.
#include "services/codex_proxy/errors.hpp"
#include "services/codex_proxy/non_stream.hpp"
#include "services/codex_proxy/protocol_converter.hpp"
#include "services/codex_proxy/session_store.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vantreel::services::codex_proxy;

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

SessionStore& shared_store() {
  static SessionStore store;
  static bool filled = [] {
    store.put_history("resp_a", {Json::parse(R"({"role":"user","content":"q"})"),
                                 Json::parse(R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","function":{"name":"f","arguments":"{}"}}]})")});
    store.put_call_reasoning("c1", "r");
    store.put_content_reasoning(Json("a"), "r");
    return true;
  }();
  (void)filled;
  return store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Json value = parse_bounded(text, 2048);
  if (value.is_discarded()) {
    classify_upstream_error(400, text, nullptr);
    // A rate limit's wait goes into the message after whatever the provider wrote.
    require(classify_upstream_error(429, text, nullptr, 4)["error"]["message"].is_string());
    return 0;
  }
  SessionStore& store = shared_store();
  ToolNameMap names;
  auto converted = convert_responses_request(value, store, &names);
  // Too deep to walk: refused, and nothing below may walk it either (the library writer recurses).
  require(converted.ok() == !nests_deeper_than(value, kMaxRequestDepth));
  if (!converted.ok()) return 0;
  Json& chat = *converted;
  require(chat.is_object());
  require(chat["messages"].is_array());
  require(chat["stream"].is_boolean());
  for (const auto& message : chat["messages"]) require(message.is_object());
  // Serialising must not throw, whatever strings came in, and the fast writer must write what
  // the library writes.
  require(compact(chat) == chat.dump(-1, ' ', false, Json::error_handler_t::replace));
  require(compact(value) == value.dump(-1, ' ', false, Json::error_handler_t::replace));

  Json response = chat_completion_to_response(value, {}, store, std::string("m"), true, names);
  require(response["object"] == "response");
  (void)compact(response);
  const auto wait = size % 3 == 0 ? std::optional<std::uint64_t>(size) : std::nullopt;
  Json failure = classify_upstream_error(static_cast<std::uint16_t>(size % 600), text, &store, wait);
  require(failure["status"] == "failed");
  return 0;
}
