#pragma once
// The names of every IPC command and where each runs.
#include <optional>
#include <span>
#include <string_view>

#include "ipc/command.hpp"

namespace vantreel::ipc {

struct CommandInfo {
  std::string_view name;
  Mode mode;
};

std::span<const CommandInfo> command_table();
std::optional<Mode> command_mode(std::string_view name);

}  // namespace vantreel::ipc
