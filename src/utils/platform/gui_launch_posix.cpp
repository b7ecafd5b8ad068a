#include "utils/platform/gui_launch.hpp"

#include "utils/platform/process.hpp"

#include <fmt/format.h>

namespace vantreel::platform {

Result<std::uint32_t> start_gui_program(const std::filesystem::path& exe) {
  SpawnOptions o;
  o.program = exe.string();  // always holds a "/": never looked up on PATH
  if (exe.has_parent_path()) o.cwd = exe.parent_path();
  auto pid = spawn_detached(std::move(o));
  if (!pid) return make_error(fmt::format("Failed to launch GUI tool: {}", pid.error()));
  return static_cast<std::uint32_t>(*pid);
}

Result<std::uint32_t> start_vscode() {
  SpawnOptions o;
  o.program = "code";
  auto pid = spawn_detached(std::move(o));
  if (!pid) return make_error(fmt::format("Failed to launch VS Code: {}. Is VS Code installed and in PATH?", pid.error()));
  return static_cast<std::uint32_t>(*pid);
}

}  // namespace vantreel::platform
