#include "services/codex_proxy/web_search.hpp"

#include "services/codex_proxy/text.hpp"

namespace vantreel::services::codex_proxy {
namespace {

class MimoWebSearch final : public WebSearchAdapter {
 public:
  std::optional<WebSearchPlan> web_search_plan() const override {
    WebSearchPlan plan;
    plan.tool = Json::object({{"type", "web_search"}});
    plan.request_members.emplace_back("webSearchEnabled", true);
    return plan;
  }
};

class QwenEnableSearch final : public WebSearchAdapter {
 public:
  std::optional<WebSearchPlan> web_search_plan() const override {
    WebSearchPlan plan;
    plan.request_members.emplace_back("enable_search", true);
    return plan;
  }
};

class NoWebSearch final : public WebSearchAdapter {
 public:
  std::optional<WebSearchPlan> web_search_plan() const override { return std::nullopt; }
};

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

const WebSearchAdapter& mimo_web_search() {
  static const MimoWebSearch adapter;
  return adapter;
}
const WebSearchAdapter& qwen_enable_search() {
  static const QwenEnableSearch adapter;
  return adapter;
}
const WebSearchAdapter& no_web_search() {
  static const NoWebSearch adapter;
  return adapter;
}

const WebSearchAdapter& web_search_adapter_for_model(std::string_view model_id) {
  std::string id = ascii_lower(model_id);
  if (contains(id, "mimo")) return mimo_web_search();
  if (contains(id, "glm") || contains(id, "zhipu") || contains(id, "z.ai")) return no_web_search();
  if (contains(id, "qwen") || contains(id, "dashscope") || contains(id, "bailian") || contains(id, "tongyi")) {
    return qwen_enable_search();
  }
  return no_web_search();
}

}  // namespace vantreel::services::codex_proxy
