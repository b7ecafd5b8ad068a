#pragma once
// The number of NVIDIA GPUs, as nvidia-smi lists them; 0 when it cannot be run or fails.
#include <string_view>

namespace vantreel::services::local_llm {

unsigned nvidia_gpu_count();
// The count in nvidia-smi's CSV output: its lines that are not blank.
unsigned count_gpu_lines(std::string_view csv);

}  // namespace vantreel::services::local_llm
