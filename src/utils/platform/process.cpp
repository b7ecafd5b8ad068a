#include "utils/platform/process.hpp"

#include <condition_variable>
#include <mutex>

namespace vantreel::platform {

Result<ProcessOutput> run_process(const SpawnOptions& options, const RunLimits& limits, std::string_view input) {
  auto child = Child::spawn(options);
  if (!child) return make_error(child.error());
  return child->communicate(input, limits);
}

std::optional<ExitStatus> WatchedProcess::wait_for(std::chrono::milliseconds timeout) const {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  state_->cv.wait_for(lock, timeout, [&] { return state_->status.has_value(); });
  return state_->status;
}

}  // namespace vantreel::platform
