#include "utils/platform/gui_launch.hpp"

#include "utils/platform/path_lookup.hpp"
#include "utils/platform/powershell.hpp"
#include "utils/platform/process.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace vantreel::platform {

Result<std::uint32_t> start_gui_program(const std::filesystem::path& exe) {
  std::string path = utf8_lossy(exe.string());
  std::optional<std::string> folder;
  if (exe.has_parent_path()) folder = utf8_lossy(exe.parent_path().string());
  auto out = run_powershell(start_process_script(path, folder));
  if (!out) return make_error(fmt::format("PowerShell error: {}", out.error()));
  std::string text = utf8_lossy(out->stdout_data);
  auto pid = parse_process_id(text);
  if (!pid) {
    auto b = text.find_first_not_of(" \t\r\n");
    std::string trimmed = b == std::string::npos ? std::string() : text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
    return make_error(fmt::format("Failed to launch GUI tool: {}", trimmed));
  }
  return *pid;
}

Result<std::uint32_t> start_vscode() {
  SpawnOptions o;
  const char* comspec = std::getenv("COMSPEC");
  o.program = comspec && *comspec ? comspec : "cmd";
  o.args = {"/c", "code"};
  auto pid = spawn_detached(std::move(o));
  if (!pid) return make_error(fmt::format("Failed to launch VS Code: {}. Is VS Code installed and in PATH?", pid.error()));
  return static_cast<std::uint32_t>(*pid);
}

}  // namespace vantreel::platform
