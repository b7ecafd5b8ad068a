#include "services/local_llm/engine_status.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_home.hpp"

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;

TEST(EngineStatus, ThreeEnginesAndDetectionOnlyForLlamaServer) {
  testing::TempHome home;
  fs::path data = home.data_dir();
  fs::create_directories(data / "llama-server/bin/llama-b8999-bin-ubuntu-x64");
  auto found = [] { return std::optional<fs::path>("/somewhere/llama-server"); };
  records::EngineVersionMap map = {{"vllm", {"0.11.2", std::nullopt, std::nullopt}}};
  auto all = nlohmann::json::parse(engine_status_json(map, std::nullopt, data, found));
  EXPECT_EQ(all.dump(),
            nlohmann::json::parse(R"({"engines":[
      {"binaryNames":["llama-b8999-bin-ubuntu-x64"],"installDir":)" + nlohmann::json((data / "llama-server").string()).dump() +
                                  R"(,"installed":true,"latestVersion":"b8999","name":"llama-server","version":"b8999"},
      {"installed":false,"latestVersion":"0.11.2","name":"vllm","version":""},
      {"installed":false,"latestVersion":null,"name":"sglang","version":""}]})")
                .dump());
  EXPECT_EQ(engine_status_json(map, std::string("llama-server"), data, found), all.dump());
  auto other = nlohmann::json::parse(engine_status_json(map, std::string("vllm"), data, found));
  EXPECT_EQ(other["engines"][0]["installed"], false);
  EXPECT_EQ(other["engines"][0]["version"], "");
  EXPECT_TRUE(other["engines"][0]["binaryNames"].empty());
  EXPECT_EQ(other["engines"][0]["latestVersion"], "b8999");
}

}  // namespace
}  // namespace vantreel::services::local_llm
