#pragma once
// Facts about the machine for the front end: operating system, architecture and GPU.
#include "records/reply_records.hpp"
#include "services/local_llm/gpu_detection.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantreel::services::local_llm {

using records::SystemInfo;

enum class GpuVendorClass { Nvidia, Amd, Intel, Other };

// The class of a display name, by the first rule that matches on its lower-case form: NVIDIA's
// product words (or a data-centre model at the start), then AMD's (the same class takes several
// other makers' accelerators), then Intel's.
GpuVendorClass classify_gpu_name(std::string_view name);
bool is_nvidia_gpu_name(std::string_view name);
bool is_amd_gpu_name(std::string_view name);

// The real system's name and architecture, with the GPU of a full detection (which refreshes the
// cache).
SystemInfo collect_system_info(const GpuProbe& probe = {});
// The same from the cache: the first call of this process waits for the first detection to end
// (bounded by its tools' time limits), so a slow tool never reads as no GPU; later calls answer
// from the cache at once, and a full detection runs on a thread of its own to refresh it for the
// next call. One refresh runs at a time; a call while one runs starts no other.
SystemInfo cached_system_info(const GpuProbe& probe = {});
// Waits for a background refresh to end (tests, and before the settings folder goes away).
void finish_gpu_refresh();
// Waits for a refresh as above, then makes the next call wait again as the first one did (tests:
// a new settings folder stands for a new machine).
void forget_gpu_detection();
SystemInfo system_info_for(const std::optional<GpuInfo>& gpu);

}  // namespace vantreel::services::local_llm
