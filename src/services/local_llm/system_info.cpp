#include "services/local_llm/system_info.hpp"

#include <sys/utsname.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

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
  info.os = "linux";
  utsname u{};
  info.arch = uname(&u) == 0 ? u.machine : "x86_64";
  if (info.gpu_name) {
    info.has_gpu = true;
    info.has_nvidia_gpu = is_nvidia_gpu_name(*info.gpu_name);
    info.has_amd_gpu = is_amd_gpu_name(*info.gpu_name);
  }
  return info;
}

std::string write_system_info(const SystemInfo& info) {
  nlohmann::ordered_json j;
  j["os"] = info.os;
  j["arch"] = info.arch;
  j["gpuName"] = info.gpu_name ? nlohmann::ordered_json(*info.gpu_name) : nlohmann::ordered_json(nullptr);
  j["gpuVramGb"] = info.gpu_vram_gb ? nlohmann::ordered_json(*info.gpu_vram_gb) : nlohmann::ordered_json(nullptr);
  j["hasGpu"] = info.has_gpu;
  j["hasNvidiaGpu"] = info.has_nvidia_gpu;
  j["hasAmdGpu"] = info.has_amd_gpu;
  return j.dump();
}

}  // namespace vantreel::services::local_llm
