#include "services/local_llm/tool_protocol.hpp"

namespace vantreel::services::local_llm {

namespace {
std::string text_member(const Json& v, const char* key, std::string fallback = {}) {
  if (!v.is_object()) return fallback;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : fallback;
}
}  // namespace

Json anthropic_tools_to_openai(const Json& tool) {
  Json parameters = {{"type", "object"}, {"properties", Json::object()}};
  if (tool.is_object())
    if (auto it = tool.find("input_schema"); it != tool.end()) parameters = *it;
  Json function = {{"name", text_member(tool, "name")},
                   {"description", text_member(tool, "description")},
                   {"parameters", std::move(parameters)}};
  return {{"type", "function"}, {"function", std::move(function)}};
}

Json tool_use_blocks_to_tool_calls(const std::vector<const Json*>& blocks) {
  Json calls = Json::array();
  std::size_t index = 0;
  for (const Json* block : blocks) {
    std::string arguments = "{}";
    if (block->is_object())
      if (auto it = block->find("input"); it != block->end())
        arguments = it->dump(-1, ' ', false, Json::error_handler_t::replace);
    Json function = {{"name", text_member(*block, "name")}, {"arguments", std::move(arguments)}};
    calls.push_back({{"id", text_member(*block, "id", "call_0")},
                     {"index", index++},
                     {"type", "function"},
                     {"function", std::move(function)}});
  }
  return calls;
}

}  // namespace vantreel::services::local_llm
