#include "utils/platform/process.hpp"

namespace vantreel::platform {

Result<ProcessOutput> run_process(const SpawnOptions& options, const RunLimits& limits, std::string_view input) {
  auto child = Child::spawn(options);
  if (!child) return make_error(child.error());
  return child->communicate(input, limits);
}

}  // namespace vantreel::platform
