#pragma once
// Chat Completions knows only flat function tools. Codex also sends function tools grouped in a
// namespace and free-form ("custom") tools; both are offered to the provider as plain functions
// under a chat name, and this map takes a call's chat name back to what Codex sent.
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantreel::services::codex_proxy {

enum class ToolKind { Function, Custom };

struct ToolOrigin {
  std::string name;        // the tool's own name, as Codex declared it
  std::string name_space;  // the namespace it was declared in (empty: none)
  ToolKind kind = ToolKind::Function;
};

class ToolNameMap {
 public:
  // The chat name of a tool declared inside a namespace ("ns__name"; "ns" + name when the
  // namespace already ends with "__").
  static std::string flatten(std::string_view name_space, std::string_view name);

  // Records a tool that needs translating and returns its chat name. The first declaration of a
  // chat name wins.
  std::string add(std::string_view name_space, std::string_view name, ToolKind kind);

  // Where a chat name came from; nothing for a plain function tool (its name is unchanged).
  const ToolOrigin* find(std::string_view chat_name) const;
  bool empty() const { return by_chat_name_.empty(); }

 private:
  std::unordered_map<std::string, ToolOrigin> by_chat_name_;
};

}  // namespace vantreel::services::codex_proxy
