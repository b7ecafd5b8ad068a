#pragma once
// The set-up step, run once on the event-loop thread after the windows exist: long-lived
// services, shell services, the tray, and the main window's restored state and safety show.
#include "utils/result.hpp"
#include "utils/runtime.hpp"

#include <chrono>
#include <filesystem>
#include <functional>

namespace vantreel::app {

class Application;

struct SetupServices {
  std::function<void()> cleanup_stale_server;                         // default: cleanup_stale_llama_server
  std::function<void(Runtime&)> start_codex_proxy;                    // default: the proxy on 53682, on its own loop
  std::function<void(const std::filesystem::path&)> set_resource_dir;  // the tool registry's
  std::function<Result<void>(const std::filesystem::path& log_dir)> attach_log;  // default: log::install
  // default: tool_config::recover_tool_writes (interrupted applies and restores, stale temporary files)
  std::function<void()> recover_interrupted_writes;
  std::chrono::milliseconds safety_delay{1000};
};

Result<void> app_setup(Application& app, const SetupServices& services);

}  // namespace vantreel::app
