#include "commands/log_commands.hpp"

#include <fmt/format.h>

#include "utils/log_tail.hpp"

namespace vantreel::commands::log_commands {

Awaitable<Result<std::string>> read_log_tail(ipc::AppHandle& app, std::uint64_t lines) {
  auto dir = app.app_log_dir();
  if (!dir) co_return make_error(fmt::format("Could not resolve app log dir: {}", dir.error()));
  auto work = [folder = std::move(dir).value(), lines] { return log::read_log_tail(folder, lines); };
  auto op = app.runtime().run_blocking(std::move(work));
  co_return co_await std::move(op);
}

}  // namespace vantreel::commands::log_commands
