#include "services/local_llm/system_info.hpp"

#include <algorithm>
#include <initializer_list>

#include "utils/platform/machine.hpp"

namespace vantreel::services::local_llm {

namespace {

// Lower case; names come from driver tools and are ASCII in practice, other bytes stay as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
  return out;
}

bool contains_any(const std::string& s, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return s.find(w) != std::string::npos; });
}
bool starts_any(const std::string& s, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return s.starts_with(w); });
}

}  // namespace

GpuVendorClass classify_gpu_name(std::string_view name) {
  const std::string n = lower(name);
  if (contains_any(n, {"rtx", "gtx", "tesla", "quadro", "titan", "nvidia"}) ||
      starts_any(n, {"a100", "h100", "v100", "a10", "l4", "l40"}))
    return GpuVendorClass::Nvidia;
  if (n.starts_with("rx ") || contains_any(n, {" rx ", "radeon", "vega", "rdna", "amd"}) ||
      starts_any(n, {"mtt", "bi-", "br", "k2", "k3"}) || contains_any(n, {"mlu"}))
    return GpuVendorClass::Amd;
  if (contains_any(n, {"arc", "intel", "uhd", "iris"})) return GpuVendorClass::Intel;
  return GpuVendorClass::Other;
}

bool is_nvidia_gpu_name(std::string_view name) { return classify_gpu_name(name) == GpuVendorClass::Nvidia; }
bool is_amd_gpu_name(std::string_view name) { return classify_gpu_name(name) == GpuVendorClass::Amd; }

SystemInfo system_info_for(const std::optional<GpuInfo>& gpu) {
  SystemInfo info;
  info.os = platform::os_family();
  info.arch = platform::machine_architecture();
  if (gpu) {
    info.gpu_name = gpu->gpu_name;
    info.gpu_vram_gb = gpu->gpu_vram_gb;
    info.has_gpu = true;
    auto cls = classify_gpu_name(gpu->gpu_name);
    info.has_nvidia_gpu = cls == GpuVendorClass::Nvidia;
    info.has_amd_gpu = cls == GpuVendorClass::Amd;
  }
  return info;
}

SystemInfo collect_system_info(const GpuProbe& probe) { return system_info_for(detect_gpu(probe)); }

}  // namespace vantreel::services::local_llm
