#include "services/local_llm/system_info.hpp"

#include <algorithm>
#include <cctype>

#include "utils/platform/machine.hpp"

namespace vantreel::services::local_llm {

namespace {
bool contains_any(std::string_view name, std::initializer_list<std::string_view> words) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}
}  // namespace

bool is_nvidia_gpu_name(std::string_view name) {
  return contains_any(name, {"nvidia", "geforce", "rtx", "gtx", "tesla", "quadro", "titan"});
}
bool is_amd_gpu_name(std::string_view name) {
  return contains_any(name, {"amd", "radeon", "vega", "rdna", "instinct"});
}

SystemInfo collect_system_info() {
  SystemInfo info;
  info.os = platform::os_family();
  info.arch = platform::machine_architecture();
  if (info.gpu_name) {
    info.has_gpu = true;
    info.has_nvidia_gpu = is_nvidia_gpu_name(*info.gpu_name);
    info.has_amd_gpu = is_amd_gpu_name(*info.gpu_name);
  }
  return info;
}

}  // namespace vantreel::services::local_llm
