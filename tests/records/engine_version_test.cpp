#include "records/engine_version.hpp"

#include <gtest/gtest.h>

#include <string>

#include "record_expect.hpp"

namespace vantreel::records {
namespace {

using test::text_error;

TEST(EngineVersionInfo, MapFileWritesNullsAndRoundTrips) {
  auto r = read_engine_version_map(
      R"({"llama-server":{"version":"b5000","x":1},"vllm":["0.9","12.4"],"sglang":{"version":"1","changelog":"c"},)"
      R"("llama-server":{"version":"b6000"}})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ(r->at("llama-server").version, "b6000");  // the later entry of a repeated key wins
  EXPECT_EQ(r->at("vllm").cuda_version, "12.4");
  EXPECT_FALSE(r->at("vllm").changelog);

  EngineVersionMap one{{"llama-server", EngineVersionInfo{"b6000", std::nullopt, std::nullopt}}};
  const std::string pretty = write_engine_version_map(one);
  EXPECT_EQ(pretty,
            "{\n"
            "  \"llama-server\": {\n"
            "    \"version\": \"b6000\",\n"
            "    \"cudaVersion\": null,\n"
            "    \"changelog\": null\n"
            "  }\n"
            "}");
  auto back = read_engine_version_map(pretty);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, one);

  const std::string all = write_engine_version_map(*r);
  auto again = read_engine_version_map(all);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(write_engine_version_map(*again), all);
  EXPECT_EQ(write_engine_version_map({}), "{}");
}

TEST(EngineVersionInfo, Refusals) {
  struct Case {
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      {R"({"cudaVersion":"12"})", "missing field `version`"},
      {R"({"version":null})", "invalid type: null, expected a string"},
      {R"({"version":"1","cudaVersion":12})", "invalid type: integer `12`, expected a string"},
      {R"({"version":"1","version":"1"})", "duplicate field `version`"},
      {"[]", "invalid length 0, expected struct EngineVersionInfo with 3 elements"},
      {R"(["1",null,null,null])", "trailing characters"},
      {"1", "invalid type: integer `1`, expected struct EngineVersionInfo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(read_engine_version_map(R"({"e":{"version":"ok"},"x":)" + c.value + "}")), c.error)
        << c.value;
  }
  EXPECT_EQ(text_error(read_engine_version_map("[]")), "invalid type: sequence, expected a map");
}

}  // namespace
}  // namespace vantreel::records
