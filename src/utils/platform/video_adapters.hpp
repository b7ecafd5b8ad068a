#pragma once
// The display adapters the system itself lists, for GPU detection when no vendor tool answers.
//
// On Windows they come from `wmic path win32_VideoController get Name,AdapterRAM /format:csv`, run
// under a time limit that ends its process tree. On Linux they are the DRM cards under
// /sys/class/drm ("card<N>", not their connectors): the memory is what the kernel driver reports
// (amdgpu's mem_info_vram_total; 0 when the driver reports none), the name the driver's
// product_name, else the PCI ids database's name of the device, with the vendor's short name first.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantreel::platform {

struct VideoAdapter {
  std::string name;
  std::uint64_t memory_bytes = 0;

  bool operator==(const VideoAdapter&) const = default;
};

struct VideoAdapterList {
  std::string raw;  // what the system answered, for the log (wmic's output; on Linux one line per card)
  std::vector<VideoAdapter> adapters;
};

// Nothing when the system's list cannot be read at all (no wmic, no /sys/class/drm).
std::optional<VideoAdapterList> list_video_adapters(std::chrono::milliseconds limit = std::chrono::seconds(10));

// wmic's CSV (Node,AdapterRAM,Name): blank lines and lines beginning with "Node" are skipped, as
// are lines with fewer than three fields or an empty name. AdapterRAM is an unsigned decimal with
// an optional "+"; anything else (empty, a lone sign, an overflow) reads as 0.
std::vector<VideoAdapter> parse_wmic_video_controllers(std::string_view csv);

// The Linux reading on explicit folders: the DRM class folder and the PCI ids files to consult.
std::optional<VideoAdapterList> drm_video_adapters(const std::filesystem::path& drm_class_dir,
                                                   const std::vector<std::filesystem::path>& pci_ids_files);
// The name of vendor:device in a pci.ids text; nothing when it is not listed.
std::optional<std::string> pci_device_name(std::string_view pci_ids, std::uint16_t vendor, std::uint16_t device);

}  // namespace vantreel::platform
