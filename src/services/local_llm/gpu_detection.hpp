#pragma once
// Which GPU the machine has and how much memory it offers, for the local model page, the engine
// installer and the system summary.
//
// Detection asks, in turn, NVIDIA's nvidia-smi, AMD's rocm-smi and then the system's own list of
// display adapters (the platform layer: DRM cards on Linux, wmic on Windows); the first that yields
// a GPU wins. Each tool runs under a time limit (10 s) after which its whole process tree is ended,
// so a hanging driver tool never holds up the event loop for long. A found GPU is cached in the
// local-model settings (the one settings mutex covers that write); get_gpu_info answers from the
// cache and runs nothing.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/reply_records.hpp"
#include "utils/platform/video_adapters.hpp"

namespace vantreel::services::local_llm {

inline constexpr std::chrono::milliseconds kGpuToolLimit{10000};

using records::GpuInfo;

// Vendor words removed ("NVIDIA GeForce RTX 4090" -> "RTX 4090"), then trimmed.
std::string shorten_gpu_name(std::string_view name);
// MiB to GB with one decimal, half away from zero.
double mib_to_gb(double mib);

// The three readings, on a tool's standard output.
std::optional<GpuInfo> parse_nvidia_smi(std::string_view csv);
std::optional<GpuInfo> parse_rocm_smi(std::string_view csv);
// The adapter with the most memory (the earlier one on a tie); none without one above 0 bytes.
std::optional<GpuInfo> pick_video_adapter(const std::vector<platform::VideoAdapter>& adapters);

// What a detection runs; tests shorten the limit or give their own adapter list.
struct GpuProbe {
  std::chrono::milliseconds tool_limit = kGpuToolLimit;
  std::function<std::optional<platform::VideoAdapterList>(std::chrono::milliseconds)> adapters =
      platform::list_video_adapters;
};

// A full detection; a found GPU is written to the cache (a failed write is only logged).
std::optional<GpuInfo> detect_gpu(const GpuProbe& probe = {});
// The cached GPU: both fields stored and the name not empty.
std::optional<GpuInfo> get_gpu_info();

// The standard output of `program args…` when it started, ended within `limit` and exited with 0.
std::optional<std::string> run_gpu_tool(std::string_view program, const std::vector<std::string>& args,
                                        std::chrono::milliseconds limit = kGpuToolLimit);

}  // namespace vantreel::services::local_llm
