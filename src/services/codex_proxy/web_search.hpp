#pragma once
// How a provider switches on web search, chosen by the model id, for the Responses tool
// {"type": "web_search"} that Chat Completions has no equivalent of.
#include "services/codex_proxy/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantreel::services::codex_proxy {

struct WebSearchPlan {
  std::optional<Json> tool;                                  // appended to the chat "tools"
  std::vector<std::pair<std::string, Json>> request_members;  // set on the chat request
};

class WebSearchAdapter {
 public:
  virtual ~WebSearchAdapter() = default;
  virtual std::optional<WebSearchPlan> web_search_plan() const = 0;
};

const WebSearchAdapter& mimo_web_search();
const WebSearchAdapter& qwen_enable_search();
const WebSearchAdapter& no_web_search();

const WebSearchAdapter& web_search_adapter_for_model(std::string_view model_id);

}  // namespace vantreel::services::codex_proxy
