#pragma once
// Facts about the machine for the front end: operating system, architecture and GPU.
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::services::local_llm {

struct SystemInfo {
  std::string os;
  std::string arch;
  std::optional<std::string> gpu_name;
  std::optional<double> gpu_vram_gb;
  bool has_gpu = false;
  bool has_nvidia_gpu = false;
  bool has_amd_gpu = false;
};

bool is_nvidia_gpu_name(std::string_view name);
bool is_amd_gpu_name(std::string_view name);

// The GPU detection itself belongs to the local model runtime; until it is built no GPU is
// reported.
SystemInfo collect_system_info();

// Compact JSON, every key written, unset values as null.
std::string write_system_info(const SystemInfo& info);

}  // namespace vantreel::services::local_llm
