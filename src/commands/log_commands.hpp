#pragma once
// The log tail for the front end's feedback page.
#include <cstdint>
#include <string>

#include "ipc/app_handle.hpp"
#include "utils/result.hpp"
#include "utils/runtime.hpp"

namespace vantreel::commands::log_commands {

// The newest `lines` non-blank lines of the application's logs, oldest first, joined by "\n".
Awaitable<Result<std::string>> read_log_tail(ipc::AppHandle& app, std::uint64_t lines);

}  // namespace vantreel::commands::log_commands
