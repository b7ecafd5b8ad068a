#include "services/codex_proxy/tool_names.hpp"

namespace vantreel::services::codex_proxy {

std::string ToolNameMap::flatten(std::string_view name_space, std::string_view name) {
  std::string out(name_space);
  if (out.empty()) return std::string(name);
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "__") != 0) out += "__";
  out += name;
  return out;
}

std::string ToolNameMap::add(std::string_view name_space, std::string_view name, ToolKind kind) {
  std::string chat = flatten(name_space, name);
  by_chat_name_.try_emplace(chat, ToolOrigin{std::string(name), std::string(name_space), kind});
  return chat;
}

const ToolOrigin* ToolNameMap::find(std::string_view chat_name) const {
  if (by_chat_name_.empty()) return nullptr;
  auto it = by_chat_name_.find(std::string(chat_name));
  return it == by_chat_name_.end() ? nullptr : &it->second;
}

}  // namespace vantreel::services::codex_proxy
