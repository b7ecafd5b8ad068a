#include "services/local_llm/gpu_count.hpp"

#include "utils/platform/process.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::local_llm {

unsigned count_gpu_lines(std::string_view csv) {
  unsigned n = 0;
  while (!csv.empty()) {
    auto nl = csv.find('\n');
    if (!utf8::trim(csv.substr(0, nl)).empty()) ++n;
    if (nl == std::string_view::npos) break;
    csv.remove_prefix(nl + 1);
  }
  return n;
}

unsigned nvidia_gpu_count() {
  platform::SpawnOptions o;
  o.program = "nvidia-smi";
  o.args = {"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"};
  platform::RunLimits limits;
  limits.timeout = std::chrono::seconds(10);
  auto out = platform::run_process(o, limits);
  if (!out || out->timed_out || !out->status.success()) return 0;
  return count_gpu_lines(out->stdout_data);
}

}  // namespace vantreel::services::local_llm
