#pragma once
// Facts about the machine for the front end: operating system, architecture and GPU.
#include "records/reply_records.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantreel::services::local_llm {

using records::SystemInfo;

bool is_nvidia_gpu_name(std::string_view name);
bool is_amd_gpu_name(std::string_view name);

// The GPU detection itself belongs to the local model runtime; until it is built no GPU is
// reported.
SystemInfo collect_system_info();

}  // namespace vantreel::services::local_llm
