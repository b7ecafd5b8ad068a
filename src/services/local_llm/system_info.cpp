#include "services/local_llm/system_info.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <thread>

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

// The one background refresh: joined before the next starts and when the program ends.
struct GpuRefresh {
  std::mutex mutex;
  std::thread thread;
  std::atomic<bool> running{false};
  // Whether a detection of this process has ended, for the first answer's short wait.
  std::mutex done_mutex;
  std::condition_variable done_changed;
  bool detected_once = false;
  ~GpuRefresh() {
    if (thread.joinable()) thread.join();
  }
};

GpuRefresh& gpu_refresh() {
  static GpuRefresh refresh;
  return refresh;
}

void start_gpu_refresh(const GpuProbe& probe) {
  auto& r = gpu_refresh();
  std::lock_guard lock(r.mutex);
  if (r.running.exchange(true)) return;
  if (r.thread.joinable()) r.thread.join();  // ended: it cleared `running` as its last step
  r.thread = std::thread([&r, probe] {
    detect_gpu(probe);
    {
      std::lock_guard done(r.done_mutex);
      r.detected_once = true;
    }
    r.done_changed.notify_all();
    r.running = false;
  });
}

// The first answer of this process waits for the first detection to end, however long its tools
// take: an answer before it would read as "no GPU", and the local model page would pick CPU only.
// The detection is bounded by its tools' limits (three tools, each stopped at its limit); the wait
// by the same sum, with room for each stop.
std::chrono::milliseconds first_detection_bound(const GpuProbe& probe) {
  return 3 * (probe.tool_limit + std::chrono::milliseconds(1500));
}

void wait_for_first_detection(const GpuProbe& probe) {
  auto& r = gpu_refresh();
  std::unique_lock lock(r.done_mutex);
  r.done_changed.wait_for(lock, first_detection_bound(probe), [&] { return r.detected_once; });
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

SystemInfo cached_system_info(const GpuProbe& probe) {
  start_gpu_refresh(probe);
  wait_for_first_detection(probe);
  return system_info_for(get_gpu_info());
}

void finish_gpu_refresh() {
  auto& r = gpu_refresh();
  std::lock_guard lock(r.mutex);
  if (r.thread.joinable()) r.thread.join();
}

void forget_gpu_detection() {
  finish_gpu_refresh();
  auto& r = gpu_refresh();
  std::lock_guard done(r.done_mutex);
  r.detected_once = false;
}

}  // namespace vantreel::services::local_llm
