#include "services/local_llm/engine_releases.hpp"

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/scripted_http_server.hpp"

namespace vantreel::services::local_llm {
namespace {

using testing::RecordedRequest;
using testing::ScriptedReply;

std::string fixture(const char* name) { return testing::read_all(std::string(VANTREEL_STORE_FIXTURES) + "/" + name); }

TEST(EngineReleases, WindowsAndLinuxOptionsFromAGitHubReleaseList) {
  auto windows = release_options_from(fixture("github_releases.json"), EnginePlatform::Windows);
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(release_options_json(windows),
            R"([{"tag":"b8999","cudaVersion":"12.4","assetName":"llama-b8999-bin-win-cuda-12.4-x64.zip","sizeBytes":210000000},)"
            R"({"tag":"b8999","cudaVersion":"13.1","assetName":"llama-b8999-bin-win-cuda-13.1-x64.zip","sizeBytes":220000000},)"
            R"({"tag":"b8998","cudaVersion":"12.4","assetName":"llama--bin-win-cuda-12.4-x64.zip","sizeBytes":1}])");
  auto linux_options = release_options_from(fixture("github_releases.json"), EnginePlatform::Linux);
  ASSERT_EQ(linux_options.size(), 3u);
  EXPECT_EQ(linux_options[0].asset_name, "llama-b8999-bin-ubuntu-x64.zip");
  EXPECT_EQ(linux_options[1].size_bytes, 0u);  // a negative size counts as none
  EXPECT_EQ(linux_options[2].tag, "b8998");
  EXPECT_EQ(linux_options[2].cuda_version, "");
  EXPECT_TRUE(release_options_from("{}", EnginePlatform::Linux).empty());
}

TEST(EngineReleases, AssetDigests) {
  std::string release = R"({"tag_name":"b8999","assets":[{"name":"a.zip","size":3,"digest":"sha256:ABCDEFabcdef0123456789abcdef0123456789abcdef0123456789abcdef0123"},)"
                        R"({"name":"b.zip","digest":"md5:00"},{"name":"c.zip","digest":"sha256:short"}]})";
  auto assets = release_assets_from(release);
  ASSERT_EQ(assets.size(), 3u);
  EXPECT_EQ(assets[0].sha256, "abcdefabcdef0123456789abcdef0123456789abcdef0123456789abcdef0123");
  EXPECT_FALSE(assets[1].sha256);
  EXPECT_FALSE(assets[2].sha256);
}

TEST(EngineReleases, TheListAsksTheApiAndAnyFailureIsAnEmptyList) {
  testing::ScriptedHttpServer server;
  int status = 200;
  server.on("GET", "/api/repos/ggml-org/llama.cpp/releases",
            [&](const RecordedRequest&) { return ScriptedReply::json(status, fixture("github_releases.json")); });
  EngineReleases releases(StoreOrigins::all_at(server.base_url()));
  EXPECT_EQ(releases.list_options("llama-server", std::nullopt, EnginePlatform::Windows).size(), 3u);
  releases.list_options("llama-server", 0, EnginePlatform::Windows);
  releases.list_options("llama-server", 50, EnginePlatform::Windows);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/api/repos/ggml-org/llama.cpp/releases?per_page=10");
  EXPECT_EQ(requests[1].target, "/api/repos/ggml-org/llama.cpp/releases?per_page=1");
  EXPECT_EQ(requests[2].target, "/api/repos/ggml-org/llama.cpp/releases?per_page=30");
  EXPECT_EQ(requests[0].header("User-Agent"), "Vantreel/3.0");
  EXPECT_EQ(requests[0].header("Accept"), "application/vnd.github+json");
  EXPECT_TRUE(releases.list_options("vllm", std::nullopt).empty());
  EXPECT_EQ(server.request_count(), 3u);
  status = 403;
  EXPECT_TRUE(releases.list_options("llama-server", std::nullopt).empty());
}

}  // namespace
}  // namespace vantreel::services::local_llm
