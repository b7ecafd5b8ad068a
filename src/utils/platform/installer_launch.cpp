#include "utils/platform/installer_launch.hpp"

#include "utils/platform/windows_command_line.hpp"

namespace vantreel::platform {

WindowsLaunchPlan windows_installer_launch(std::string_view installer_path) {
  return {quote_windows_program(installer_path), kDetachedProcess | kCreateNewProcessGroup, false};
}

}  // namespace vantreel::platform
