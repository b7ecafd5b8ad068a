#include "services/local_llm/gpu_count.hpp"

#include "services/local_llm/gpu_detection.hpp"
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
  auto out = run_gpu_tool("nvidia-smi", {"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"});
  return out ? count_gpu_lines(*out) : 0;
}

}  // namespace vantreel::services::local_llm
