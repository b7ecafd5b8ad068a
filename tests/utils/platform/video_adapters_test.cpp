// The system's display adapters on Linux: DRM cards under a folder laid out like /sys/class/drm.
#include "utils/platform/video_adapters.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_home.hpp"

namespace vantreel::platform {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

constexpr std::string_view kPciIds =
    "# comment\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t744c  Navi 31 [Radeon RX 7900 XT/7900 XTX/7900 GRE/7900M]\n"
    "\t\t1002 0e3b  RX 7900 GRE\n"
    "10de  NVIDIA Corporation\n"
    "\t2684  AD102 [GeForce RTX 4090]\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

TEST(VideoAdapters, PciIdsLookup) {
  EXPECT_EQ(pci_device_name(kPciIds, 0x10de, 0x2684), "AD102 [GeForce RTX 4090]");
  EXPECT_EQ(pci_device_name(kPciIds, 0x1002, 0x744c), "Navi 31 [Radeon RX 7900 XT/7900 XTX/7900 GRE/7900M]");
  EXPECT_EQ(pci_device_name(kPciIds, 0x1002, 0x0e3b), std::nullopt);  // a subsystem line, not a device
  EXPECT_EQ(pci_device_name(kPciIds, 0x8086, 0x56a0), std::nullopt);
}

TEST(VideoAdapters, DrmCards) {
  testing::TempHome home;
  fs::path drm = home.path() / "drm";
  fs::path ids = home.path() / "pci.ids";
  put(ids, kPciIds);
  EXPECT_EQ(drm_video_adapters(drm, {ids}), std::nullopt);  // no DRM class at all

  put(drm / "card0" / "device" / "vendor", "0x8086\n");
  put(drm / "card0" / "device" / "device", "0x56a0\n");
  put(drm / "card0-HDMI-A-1" / "status", "connected\n");  // a connector, not a card
  put(drm / "card10" / "device" / "vendor", "0x1002\n");
  put(drm / "card10" / "device" / "device", "0x744c\n");
  put(drm / "card10" / "device" / "mem_info_vram_total", "25753026560\n");
  put(drm / "card2" / "device" / "vendor", "0x1002\n");
  put(drm / "card2" / "device" / "device", "0x15bf\n");
  put(drm / "card2" / "device" / "product_name", "AMD Radeon 780M\n");
  put(drm / "card2" / "device" / "mem_info_vram_total", "536870912");
  put(drm / "card3" / "device" / "vendor", "garbage");  // skipped
  put(drm / "renderD128" / "device" / "vendor", "0x10de");

  auto list = drm_video_adapters(drm, {home.path() / "missing.ids", ids});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->adapters, (std::vector<VideoAdapter>{{"Intel GPU 8086:56a0", 0},
                                                       {"AMD Radeon 780M", 536870912},
                                                       {"AMD Navi 31 [Radeon RX 7900 XT/7900 XTX/7900 GRE/7900M]", 25753026560}}));
  EXPECT_NE(list->raw.find("card10: 1002:744c"), std::string::npos) << list->raw;
}

}  // namespace
}  // namespace vantreel::platform
