#pragma once
// How llama.cpp release assets, the installed build folders and the GPU tie together: the GPU
// vendor of a GPU name, the assets that make up an install on each platform, how an asset name
// splits into build tag and variant, and which build lies in "llama-server/bin". Pure, apart
// from the two folder readers.
//
// Windows installs the CUDA build and its run-time libraries for an NVIDIA GPU, else the CPU build.
// Linux installs the Vulkan build for an NVIDIA or AMD GPU, else the CPU build (llama.cpp publishes
// no Linux CUDA build).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantreel::services::local_llm {

enum class EnginePlatform { Windows, Linux };

// The platform this program runs on.
EnginePlatform running_engine_platform();

// "nvidia", "amd" or "other".
std::string classify_gpu_vendor(std::string_view gpu_name);

// The asset file names of one install; `vendor` is classify_gpu_vendor's answer or "none".
std::vector<std::string> engine_asset_names(EnginePlatform platform, std::string_view vendor, std::string_view tag,
                                            std::string_view cuda);

// llama-{tag}-bin-win-cuda-{X.Y}-x64.zip -> (tag, X.Y); the tag part may be empty.
std::optional<std::pair<std::string, std::string>> parse_cuda_asset_name(std::string_view name);

// llama-{tag}-bin-ubuntu[-vulkan]-x64.zip or .tar.gz -> (tag, "cpu" or "vulkan").
std::optional<std::pair<std::string, std::string>> parse_linux_asset_name(std::string_view name);

// The asset name without ".zip" and ".tar.gz": the folder it is unpacked into.
std::string asset_stem(std::string_view asset);

// The build folders in `bin`: "llama-b..." first, each group in ascending byte order.
std::vector<std::string> list_llama_build_dirs(const std::filesystem::path& bin);
// The tag of the first "llama-b..." folder ("b8999" of llama-b8999-bin-win-cuda-13.1-x64).
std::optional<std::string> installed_llama_build(const std::filesystem::path& bin);
// The same tag rule for one folder name.
std::optional<std::string> build_tag_of(std::string_view folder);

struct EngineReleaseOption {
  std::string tag;
  std::string cuda_version;  // empty for the Linux CPU and Vulkan builds
  std::string asset_name;
  std::uint64_t size_bytes = 0;
};

}  // namespace vantreel::services::local_llm
