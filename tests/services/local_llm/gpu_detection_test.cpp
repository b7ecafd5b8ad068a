// GPU detection: the tools' outputs read into one display name and memory, the order in which the
// tools are asked, the time limit on a hanging tool, and the cache in the local-model settings.
#include "services/local_llm/gpu_detection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "services/local_llm/gpu_count.hpp"
#include "services/local_llm/model_settings.hpp"
#include "services/local_llm/system_info.hpp"
#include "support/fake_bin.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/process.hpp"

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;
using platform::VideoAdapter;
using platform::VideoAdapterList;

constexpr std::string_view kNoGpu = R"(,"gpuName":null,"gpuVramGb":null,"hasGpu":false,"hasNvidiaGpu":false,"hasAmdGpu":false})";

std::optional<GpuInfo> gpu(std::string name, double gb) { return GpuInfo{std::move(name), gb}; }

TEST(GpuNames, Shortening) {
  const std::pair<std::string, std::string> cases[] = {
      {"NVIDIA GeForce RTX 4090", "RTX 4090"},
      {"NVIDIA RTX A6000", "RTX A6000"},
      {"NVIDIA Tesla T4", "Tesla T4"},
      {"NVIDIA H100 80GB HBM3", "H100 80GB HBM3"},
      {"AMD Radeon RX 7900 XTX", "RX 7900 XTX"},
      {"AMD Radeon PRO W7900", "Radeon PRO W7900"},
      {"AMD Radeon 780M", "780M"},
      {"Intel(R) Arc(TM) A770 Graphics", "Intel Arc A770 Graphics"},
      {"Intel(R) Arc\u2122 A770", "Arc A770"},
      {"Intel(R) Data Center GPU Max 1550", "Intel DC-GPU Max 1550"},
      {"Moore Threads MTT S80", "MTT S80"},
      {"  Apple M2  ", "M2"},
      {"Card   X", "Card  X"},  // one pass over double blanks
      {"Dual NVIDIA GeForce GTX 1080", "Dual GTX 1080"},  // anywhere in the text
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shorten_gpu_name(in), out) << in;
}

TEST(GpuNames, VendorClasses) {
  struct Case {
    std::string name;
    bool nvidia, amd;
  };
  const Case cases[] = {
      {"RTX 4090", true, false},       {"A100-SXM4-80GB", true, false}, {"L40S", true, false},
      {"RX 7900 XTX", false, true},    {"MTT S80", false, true},        {"RTX 3060 + RX 6600", true, false},
      {"Intel UHD Graphics 630", false, false}, {"Arc A770", false, false}, {"Mali-G78", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = system_info_for(gpu(c.name, 8.0));
    EXPECT_TRUE(info.has_gpu);
    EXPECT_EQ(info.has_nvidia_gpu, c.nvidia);
    EXPECT_EQ(info.has_amd_gpu, c.amd);
  }
  auto none = system_info_for(std::nullopt);
#ifdef _WIN32
  EXPECT_EQ(none.os, "windows");
#else
  EXPECT_EQ(none.os, "linux");
#endif
  EXPECT_TRUE(records::write_compact(none).ends_with(kNoGpu)) << records::write_compact(none);
}

TEST(GpuReadings, NvidiaSmi) {
  const std::pair<std::string, std::optional<GpuInfo>> cases[] = {
      {"NVIDIA GeForce RTX 4090, 24564\n", gpu("RTX 4090", 24.0)},
      {"NVIDIA GeForce RTX 4090, 24564\r\nNVIDIA GeForce RTX 4090, 24564\r\n", gpu("RTX 4090 \u00d72", 48.0)},
      {"NVIDIA GeForce RTX 4090, 24564\nNVIDIA GeForce RTX 3090, 24576\n", gpu("RTX 4090 + RTX 3090", 48.0)},
      {"\n  \nNVIDIA A10, [N/A]\nTesla T4, 15360\n", gpu("Tesla T4", 15.0)},
      {"NVIDIA A10, [N/A]\n", std::nullopt},
      {"just one field\n", std::nullopt},
      {"", std::nullopt},
      {"RTX 2060, 6143.5\n", gpu("RTX 2060", 6.0)},
  };
  for (const auto& [csv, expected] : cases) EXPECT_EQ(parse_nvidia_smi(csv), expected) << csv;
}

TEST(GpuReadings, RocmSmiAndDisplayAdapters) {
  EXPECT_EQ(parse_rocm_smi("device,Card series,VRAM Total Memory (B)\ncard0,AMD Radeon RX 7900 XTX,24560\n"),
            gpu("RX 7900 XTX", 24.0));
  EXPECT_EQ(parse_rocm_smi("card0,AMD Radeon RX 7900 XTX,24560\n"), std::nullopt);  // only a header
  EXPECT_EQ(parse_rocm_smi("h\nshort,line\ncard0,X,N/A\ncard1,AMD Radeon 780M,512\ncard2,Y,9999\n"), gpu("780M", 0.5));

  // wmic's table: the header skipped, the largest memory wins, the earlier one on a tie, and an
  // empty AdapterRAM is no memory at all.
  const std::string wmic =
      "\r\n"
      "Node,AdapterRAM,Name\r\n"
      "PC,1073741824,Intel(R) UHD Graphics 770\r\n"
      "PC,,Virtual Display\r\n"
      "PC,4293918720,NVIDIA GeForce GTX 1650\r\n"
      "PC,+4293918720,NVIDIA GeForce GTX 1650 SUPER\r\n"
      "PC,99999999999999999999999,Overflow\r\n"
      "PC,5,\r\n";
  auto adapters = platform::parse_wmic_video_controllers(wmic);
  EXPECT_EQ(adapters, (std::vector<VideoAdapter>{{"Intel(R) UHD Graphics 770", 1073741824},
                                                 {"Virtual Display", 0},
                                                 {"NVIDIA GeForce GTX 1650", 4293918720},
                                                 {"NVIDIA GeForce GTX 1650 SUPER", 4293918720},
                                                 {"Overflow", 0}}));
  EXPECT_EQ(pick_video_adapter(adapters), gpu("GTX 1650", 4.0));
  EXPECT_EQ(pick_video_adapter({{"Virtual Display", 0}}), std::nullopt);
}

class GpuDetection : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::FakeBin bin{true};
  GpuProbe probe = no_adapters();

  static GpuProbe no_adapters() {
    GpuProbe p;
    p.adapters = [](std::chrono::milliseconds) { return std::optional<VideoAdapterList>(); };
    return p;
  }
  void nvidia(std::string_view body) { bin.add_script("nvidia-smi", body); }
};

TEST_F(GpuDetection, ToolsAreAskedInTurnAndTheFoundGpuIsCached) {
  // nvidia-smi failing (even with GPU lines) hands over to rocm-smi.
#ifdef _WIN32  // batch files (the arguments are checked by the Linux run)
  nvidia("echo NVIDIA GeForce RTX 4090, 24564\r\nexit /b 9");
  bin.add_script("rocm-smi", "echo device,name,vram\r\necho card0,AMD Radeon RX 7900 XTX,24560");
#else
  nvidia("echo 'NVIDIA GeForce RTX 4090, 24564'; exit 9");
  bin.add_script("rocm-smi",
                 "[ \"$*\" = '--showmeminfo vram --showname --csv' ] || exit 2\n"
                 "echo 'device,name,vram'; echo 'card0,AMD Radeon RX 7900 XTX,24560'");
#endif
  EXPECT_EQ(detect_gpu(probe), gpu("RX 7900 XTX", 24.0));
  EXPECT_EQ(get_gpu_info(), gpu("RX 7900 XTX", 24.0));
  EXPECT_EQ(nvidia_gpu_count(), 0u);

  // nvidia-smi answering wins, with its exact arguments.
#ifdef _WIN32
  nvidia("echo NVIDIA GeForce RTX 4090, 24564\r\necho NVIDIA GeForce RTX 4090, 24564");
#else
  nvidia("[ \"$*\" = '--query-gpu=name,memory.total --format=csv,noheader,nounits' ] || exit 2\n"
         "printf 'NVIDIA GeForce RTX 4090, 24564\\nNVIDIA GeForce RTX 4090, 24564\\n'");
#endif
  EXPECT_EQ(detect_gpu(probe), gpu("RTX 4090 \u00d72", 48.0));
  EXPECT_EQ(nvidia_gpu_count(), 2u);
  auto cached = load_model_settings();
  EXPECT_EQ(cached.gpu_name, "RTX 4090 \u00d72");
  EXPECT_EQ(cached.gpu_vram_gb, 48.0);
}

TEST_F(GpuDetection, DisplayAdaptersAreTheLastResort) {
  nvidia("exit 1");
  GpuProbe p;
  p.adapters = [](std::chrono::milliseconds) {
    return std::optional<VideoAdapterList>(
        VideoAdapterList{"card0 ...", {{"Intel(R) UHD Graphics 770", 0}, {"AMD Navi 31 [Radeon RX 7900 XTX]", 25753026560}}});
  };
  EXPECT_EQ(detect_gpu(p), gpu("AMD Navi 31 [Radeon RX 7900 XTX]", 24.0));
  EXPECT_TRUE(collect_system_info(p).has_amd_gpu);
}

TEST_F(GpuDetection, NothingFoundKeepsTheEarlierCache) {
  // An empty PATH: no tool can be started at all.
  testing::ScopedEnv path("PATH", bin.dir().string());
  EXPECT_EQ(detect_gpu(probe), std::nullopt);
  EXPECT_EQ(get_gpu_info(), std::nullopt);
  EXPECT_FALSE(fs::exists(model_settings_path()));

  ASSERT_TRUE(update_model_settings([](ModelSettings& s) {
                s.gpu_name = "RTX 3060";
                s.gpu_vram_gb = 12.0;
              }).ok());
  EXPECT_EQ(detect_gpu(probe), std::nullopt);
  EXPECT_EQ(get_gpu_info(), gpu("RTX 3060", 12.0));
  auto info = collect_system_info(probe);
  EXPECT_FALSE(info.has_gpu);
  EXPECT_TRUE(records::write_compact(info).ends_with(kNoGpu)) << records::write_compact(info);

  // A cache with an empty name or no memory is no GPU.
  ASSERT_TRUE(update_model_settings([](ModelSettings& s) { s.gpu_name = ""; }).ok());
  EXPECT_EQ(get_gpu_info(), std::nullopt);
}

TEST_F(GpuDetection, AHangingToolIsStoppedWithWhatItStarted) {
  auto grandchild = home.path() / "grandchild.pid";
#ifdef _WIN32
  // A batch file running the stand-in llama-server, which starts a sleeping copy of itself, notes
  // its id and waits to be killed.
  fs::copy_file(VANTREEL_STUB_LLAMA_SERVER, bin.dir() / "gpu-hang.exe");
  testing::ScopedEnv note("STUB_LLAMA_GRANDCHILD", grandchild.string());
  nvidia("\"%~dp0gpu-hang.exe\" --hang");
  bin.add_script("rocm-smi", "echo h\r\necho card0,AMD Radeon RX 6600,8176");
  // Room for cmd and two starts under Wine on a busy machine: the hanging tool is given all of it.
  probe.tool_limit = std::chrono::milliseconds(6000);
#else
  nvidia("sleep 60 &\necho $! > '" + grandchild.string() + "'\nwait");
  bin.add_script("rocm-smi", "echo h; echo 'card0,AMD Radeon RX 6600,8176'");
  probe.tool_limit = std::chrono::milliseconds(300);
#endif
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(detect_gpu(probe), gpu("RX 6600", 8.0));
  // The hanging tool was stopped at its limit, not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2 * probe.tool_limit + std::chrono::seconds(5));
  std::ifstream in(grandchild);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid);
  EXPECT_FALSE(platform::is_process_alive(pid));
}

}  // namespace
}  // namespace vantreel::services::local_llm
