#include "services/local_llm/engine_versions.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/file_bytes.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;
using testing::RecordedRequest;
using testing::ScriptedReply;

class EngineVersionsTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::ScriptedHttpServer server;
  fs::path cache = home.data_dir() / "cache" / "engine-versions.json";
  EngineVersions versions{StoreOrigins::all_at(server.base_url()), cache, std::chrono::milliseconds(2000)};

  void github_says(std::string tag) {
    server.on("GET", "/api/repos/ggml-org/llama.cpp/releases/latest",
              [tag](const RecordedRequest&) { return ScriptedReply::json(200, nlohmann::json{{"tag_name", tag}}.dump()); });
  }
  void pypi_answers() {
    server.on("GET", "/pypi/pypi/vllm/json", [](const RecordedRequest&) {
      return ScriptedReply::json(200, testing::read_all(std::string(VANTREEL_STORE_FIXTURES) + "/pypi_vllm.json"));
    });
  }
};

TEST_F(EngineVersionsTest, FreshAnswersLieOverTheCacheAndReplaceAPick) {
  server.set_fallback([](const RecordedRequest&) { return ScriptedReply::json(403, R"({"message":"rate limited"})"); });
  versions.persist_installed_engine("llama-server", "b7000", std::string("12.4"));
  testing::write_all(cache, testing::read_all(cache));  // as recorded
  auto offline = versions.latest();
  EXPECT_EQ(offline.at("llama-server").version, "b7000");
  EXPECT_EQ(offline.at("llama-server").cuda_version, "12.4");
  github_says("b9100");
  pypi_answers();
  testing::LogCapture logs;
  auto map = versions.latest();
  EXPECT_EQ(map.at("llama-server").version, "b9100");
  EXPECT_EQ(map.at("llama-server").cuda_version, "13.1");
  EXPECT_EQ(map.at("vllm").version, "0.11.2");
  EXPECT_FALSE(map.count("sglang"));
  EXPECT_EQ(versions.load(), map);
  EXPECT_TRUE(logs.contains("[EngineVersions] llama.cpp latest from GitHub: b9100"));
  EXPECT_TRUE(logs.contains("[EngineVersions] Final map has 2 engines"));
  for (const auto& r : server.requests()) EXPECT_EQ(r.header("User-Agent"), "Vantreel/3.0");
}

TEST_F(EngineVersionsTest, UnusableFilesAndAnswers) {
  // A tag that is not a plain release name is not taken from the network.
  github_says("b1;rm -rf /");
  server.set_fallback([](const RecordedRequest&) { return ScriptedReply::text(404, ""); });
  EXPECT_EQ(versions.latest().at("llama-server").version, "b8999");  // the default map
  testing::write_all(cache, R"({"llama-server":{"cudaVersion":"12.4"}})");  // no version: unusable
  EXPECT_EQ(versions.load().at("llama-server").version, "b8999");
  testing::write_all(cache, "{}");
  testing::LogCapture logs;
  EXPECT_TRUE(versions.latest().empty());
  EXPECT_TRUE(logs.contains("[EngineVersions] Final map has 0 engines"));
  EXPECT_EQ(testing::read_all(cache), "{}");  // an empty map is not written
}

TEST_F(EngineVersionsTest, APickIsLoggedWithItsOptionalCuda) {
  testing::LogCapture logs;
  versions.persist_installed_engine("llama-server", "b7000", std::nullopt);
  versions.persist_installed_engine("llama-server", "b7001", std::string("12.4"));
  EXPECT_TRUE(logs.contains("[EngineVersions] Persisted user-picked install: llama-server=b7000 (cuda=None)"));
  EXPECT_TRUE(logs.contains("[EngineVersions] Persisted user-picked install: llama-server=b7001 (cuda=Some(\"12.4\"))"));
}

}  // namespace
}  // namespace vantreel::services::local_llm
