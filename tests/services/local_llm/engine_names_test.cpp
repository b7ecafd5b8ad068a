#include "services/local_llm/engine_names.hpp"

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;

TEST(EngineNames, GpuVendors) {
  const std::pair<const char*, const char*> cases[] = {
      {"NVIDIA GeForce RTX 4090", "nvidia"}, {"Quadro P1000", "nvidia"}, {"A100-SXM4-80GB", "nvidia"},
      {"Tesla V100", "nvidia"},              {"AMD Radeon RX 7900 XTX", "amd"}, {"RX 580", "amd"},
      {"Radeon Vega 8", "amd"},              {"Intel(R) UHD Graphics 630", "other"}, {"", "other"},
      {"xa100", "other"},                    {"AMD-based NVIDIA board", "nvidia"},
  };
  for (const auto& [name, vendor] : cases) EXPECT_EQ(classify_gpu_vendor(name), vendor) << name;
}

TEST(EngineNames, AssetsPerPlatformAndGpu) {
  using V = std::vector<std::string>;
  EXPECT_EQ(engine_asset_names(EnginePlatform::Windows, "nvidia", "b8999", "13.1"),
            (V{"llama-b8999-bin-win-cuda-13.1-x64.zip", "cudart-llama-bin-win-cuda-13.1-x64.zip"}));
  for (const char* vendor : {"amd", "other", "none"})
    EXPECT_EQ(engine_asset_names(EnginePlatform::Windows, vendor, "b8999", "13.1"), V{"llama-b8999-bin-win-cpu-x64.zip"});
  for (const char* vendor : {"nvidia", "amd"})
    EXPECT_EQ(engine_asset_names(EnginePlatform::Linux, vendor, "b8999", ""), V{"llama-b8999-bin-ubuntu-vulkan-x64.zip"});
  for (const char* vendor : {"other", "none"})
    EXPECT_EQ(engine_asset_names(EnginePlatform::Linux, vendor, "b8999", "13.1"), V{"llama-b8999-bin-ubuntu-x64.zip"});
#ifdef _WIN32
  EXPECT_EQ(running_engine_platform(), EnginePlatform::Windows);
#else
  EXPECT_EQ(running_engine_platform(), EnginePlatform::Linux);
#endif
}

TEST(EngineNames, AssetNameParsing) {
  using P = std::optional<std::pair<std::string, std::string>>;
  const std::pair<const char*, P> cuda[] = {
      {"llama-b8999-bin-win-cuda-13.1-x64.zip", P{{"b8999", "13.1"}}},
      {"llama--bin-win-cuda-12.4-x64.zip", P{{"", "12.4"}}},
      {"llama-b8999-bin-win-cpu-x64.zip", P{}},
      {"cudart-llama-bin-win-cuda-13.1-x64.zip", P{}},
      {"llama-b8999-bin-win-cuda-12.4.1-x64.zip", P{}},
      {"llama-b8999-bin-win-cuda-12.x-x64.zip", P{}},
      {"llama-x64.zip", P{}},
  };
  for (const auto& [name, want] : cuda) EXPECT_EQ(parse_cuda_asset_name(name), want) << name;
  const std::pair<const char*, P> linux_names[] = {
      {"llama-b8999-bin-ubuntu-x64.zip", P{{"b8999", "cpu"}}},
      {"llama-b8999-bin-ubuntu-vulkan-x64.zip", P{{"b8999", "vulkan"}}},
      {"llama-b8999-bin-ubuntu-vulkan-x64.tar.gz", P{{"b8999", "vulkan"}}},
      {"llama-b8999-bin-ubuntu-arm64.zip", P{}},
      {"llama-../x-bin-ubuntu-x64.zip", P{}},
      {"llama-b8999-bin-win-cpu-x64.zip", P{}},
  };
  for (const auto& [name, want] : linux_names) EXPECT_EQ(parse_linux_asset_name(name), want) << name;
  EXPECT_EQ(asset_stem("llama-b1-bin-ubuntu-x64.tar.gz"), "llama-b1-bin-ubuntu-x64");
  EXPECT_EQ(asset_stem("cudart-llama-bin-win-cuda-13.1-x64.zip"), "cudart-llama-bin-win-cuda-13.1-x64");
}

TEST(EngineNames, InstalledBuildFolders) {
  testing::TempHome home;
  fs::path bin = home.path() / "bin";
  EXPECT_TRUE(list_llama_build_dirs(bin).empty());
  EXPECT_FALSE(installed_llama_build(bin));
  fs::create_directories(bin / "cudart-llama-bin-win-cuda-13.1-x64");
  EXPECT_FALSE(installed_llama_build(bin));
  fs::create_directories(bin / "llama-b9000-bin-win-cuda-13.1-x64");
  fs::create_directories(bin / "llama-b8999-bin-win-cuda-13.1-x64");
  fs::create_directories(bin / "llama-bin-odd");
  testing::write_all(bin / "llama-b0001-bin-file", "a file, not a build");
  EXPECT_EQ(list_llama_build_dirs(bin), (std::vector<std::string>{"llama-b8999-bin-win-cuda-13.1-x64", "llama-b9000-bin-win-cuda-13.1-x64",
                                                                  "llama-bin-odd", "cudart-llama-bin-win-cuda-13.1-x64"}));
  EXPECT_EQ(installed_llama_build(bin), "b8999");
  EXPECT_FALSE(build_tag_of("llama-bin-odd"));
  EXPECT_FALSE(build_tag_of("llama-b"));
}

}  // namespace
}  // namespace vantreel::services::local_llm
