#include "services/tools/tool_list.hpp"

#include <exception>
#include <future>
#include <thread>

#include "services/tools/catalogue.hpp"
#include "utils/log.hpp"

namespace vantreel::services::tools {

namespace {
constexpr std::string_view kTarget = "vantreel_core::services::tool_manager";
}

std::vector<ToolInfo> scan_tools(const DetectionOptions& options) {
  clear_tool_definitions();
  auto defs = get_tool_definitions();

  // Every detection starts before any is awaited; the answers are taken in definition order.
  std::vector<std::future<ToolInfo>> pending;
  std::vector<std::thread> threads;
  pending.reserve(defs.size());
  threads.reserve(defs.size());
  for (const auto& def : defs) {
    std::packaged_task<ToolInfo()> task([&def, &options] { return detect_tool(def, options); });
    pending.push_back(task.get_future());
    try {
      threads.emplace_back(std::move(task));
    } catch (const std::system_error&) {
      // No thread to run it on: this tool's detection fails alone.
      std::promise<ToolInfo> failed;
      failed.set_exception(std::current_exception());
      pending.back() = failed.get_future();
    }
  }

  std::vector<ToolInfo> out;
  for (auto& f : pending) {
    try {
      out.push_back(f.get());
    } catch (const std::exception& e) {
      log::warnf(kTarget, "[ToolManager] Tool scan task panicked: {}", e.what());
    }
  }
  for (auto& t : threads) t.join();
  log::infof(kTarget, "[ToolManager] Scan complete: {} tools found", out.size());
  return out;
}

std::string tool_list_json(const std::vector<ToolInfo>& tools) { return records::write_compact(tools); }

}  // namespace vantreel::services::tools
