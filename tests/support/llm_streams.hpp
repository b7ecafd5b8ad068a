#pragma once
// Scripted answers of the two model APIs as SSE chunk lists, for the agent's scripted upstreams.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scripted_http_server.hpp"

namespace vantreel::testing::llm {

struct Call {
  std::string id;
  std::string name;
  nlohmann::json args;
};

inline std::string chat_chunk(const nlohmann::json& delta, const nlohmann::json& finish = nullptr) {
  nlohmann::json c = {{"id", "c1"}, {"object", "chat.completion.chunk"}, {"created", 1}, {"model", "m"},
                      {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}};
  return sse_data(c.dump());
}

// A Chat stream: the text in pieces, then the calls (each call's arguments in two pieces).
inline std::vector<std::string> chat_stream(const std::vector<std::string>& text, const std::vector<Call>& calls = {}) {
  std::vector<std::string> out = {chat_chunk({{"role", "assistant"}, {"content", ""}})};
  for (const auto& t : text) out.push_back(chat_chunk({{"content", t}}));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    std::string a = calls[i].args.dump();
    std::size_t half = a.size() / 2;
    out.push_back(chat_chunk({{"tool_calls",
                               {{{"index", i}, {"id", calls[i].id}, {"type", "function"},
                                 {"function", {{"name", calls[i].name}, {"arguments", a.substr(0, half)}}}}}}}));
    out.push_back(chat_chunk({{"tool_calls", {{{"index", i}, {"function", {{"arguments", a.substr(half)}}}}}}}));
  }
  out.push_back(chat_chunk(nlohmann::json::object(), calls.empty() ? "stop" : "tool_calls"));
  out.push_back(sse_data("[DONE]"));
  return out;
}

inline std::string msg_event(const std::string& type, nlohmann::json data) {
  data["type"] = type;
  return sse_event(type, data.dump());
}

inline std::vector<std::string> messages_stream(const std::vector<std::string>& text,
                                                const std::vector<Call>& calls = {}) {
  using nlohmann::json;
  std::vector<std::string> out = {msg_event(
      "message_start", {{"message", {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"model", "m"},
                                     {"content", json::array()}, {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                                     {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}})};
  int index = 0;
  if (!text.empty()) {
    out.push_back(msg_event("content_block_start", {{"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}}));
    for (const auto& t : text)
      out.push_back(msg_event("content_block_delta", {{"index", index}, {"delta", {{"type", "text_delta"}, {"text", t}}}}));
    out.push_back(msg_event("content_block_stop", {{"index", index}}));
    ++index;
  }
  for (const auto& c : calls) {
    out.push_back(msg_event("content_block_start",
                            {{"index", index},
                             {"content_block", {{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", json::object()}}}}));
    std::string a = c.args.dump();
    std::size_t half = a.size() / 2;
    for (auto piece : {a.substr(0, half), a.substr(half)})
      out.push_back(msg_event("content_block_delta",
                              {{"index", index}, {"delta", {{"type", "input_json_delta"}, {"partial_json", piece}}}}));
    out.push_back(msg_event("content_block_stop", {{"index", index}}));
    ++index;
  }
  json delta = {{"stop_reason", calls.empty() ? "end_turn" : "tool_use"}, {"stop_sequence", nullptr}};
  out.push_back(msg_event("message_delta", {{"delta", delta}, {"usage", {{"output_tokens", 7}}}}));
  out.push_back(msg_event("message_stop", json::object()));
  return out;
}

}  // namespace vantreel::testing::llm
