#include "records/local_model_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "record_expect.hpp"

namespace vantreel::records {
namespace {

using test::text_error;

TEST(ModelSettings, DefaultsAndPrettyForm) {
  const std::string empty_form =
      "{\n"
      "  \"modelsDirs\": [],\n"
      "  \"downloadDir\": null,\n"
      "  \"gpuName\": null,\n"
      "  \"gpuVramGb\": null\n"
      "}";
  for (std::string text : {"{}", "[]", R"({"downloadDir":null,"other":[1,2]})", R"([[],null])"}) {
    auto r = read_model_settings(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(*r, ModelSettings{}) << text;
  }
  EXPECT_EQ(write_model_settings(ModelSettings{}), empty_form);

  ModelSettings nan;
  nan.gpu_vram_gb = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(write_model_settings(nan), empty_form);

  auto full = read_model_settings(R"({"modelsDirs":["/m/a","/m/b"],"downloadDir":"/d","gpuName":"RTX","gpuVramGb":8})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->gpu_vram_gb, 8.0);
  const std::string written = write_model_settings(*full);
  EXPECT_EQ(written,
            "{\n"
            "  \"modelsDirs\": [\n"
            "    \"/m/a\",\n"
            "    \"/m/b\"\n"
            "  ],\n"
            "  \"downloadDir\": \"/d\",\n"
            "  \"gpuName\": \"RTX\",\n"
            "  \"gpuVramGb\": 8.0\n"
            "}");
  auto back = read_model_settings(written);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *full);
  EXPECT_EQ(write_model_settings(*back), written);

  auto frac = read_model_settings(R"({"gpuVramGb":7.8})");
  ASSERT_TRUE(frac.ok());
  EXPECT_NE(write_model_settings(*frac).find("\"gpuVramGb\": 7.8\n"), std::string::npos);
}

TEST(ModelSettings, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"modelsDirs":null})", "invalid type: null, expected a sequence"},
      {R"({"modelsDirs":"/m"})", "invalid type: string \"/m\", expected a sequence"},
      {R"({"modelsDirs":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"gpuVramGb":"8"})", "invalid type: string \"8\", expected f64"},
      {R"({"gpuName":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"gpuName":null,"gpuName":null})", "duplicate field `gpuName`"},
      {"[[],null,null,null,null]", "trailing characters"},
      {"null", "invalid type: null, expected struct ModelSettings"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(read_model_settings(c.text)), c.error) << c.text;
}

TEST(CustomCommand, FormsAndRefusals) {
  CustomCommand cmd{"/opt/llama-server", {"-m", "/m/x.gguf", "--port", "8080"}};
  const std::string pretty = write_custom_command_pretty(cmd);
  EXPECT_EQ(pretty,
            "{\n"
            "  \"exe\": \"/opt/llama-server\",\n"
            "  \"args\": [\n"
            "    \"-m\",\n"
            "    \"/m/x.gguf\",\n"
            "    \"--port\",\n"
            "    \"8080\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(write_custom_command_compact(cmd), R"({"exe":"/opt/llama-server","args":["-m","/m/x.gguf","--port","8080"]})");
  auto back = read_custom_command(pretty);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, cmd);
  EXPECT_EQ(write_custom_command_pretty(*back), pretty);

  auto empty_args = read_custom_command(R"({"exe":"x","args":[]})");
  ASSERT_TRUE(empty_args.ok());
  EXPECT_EQ(write_custom_command_compact(*empty_args), R"({"exe":"x","args":[]})");
  EXPECT_TRUE(read_custom_command(R"(["x",["a"]])").ok());

  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"exe":"x"})", "missing field `args`"},
      {"{}", "missing field `exe`"},
      {R"({"args":[]})", "missing field `exe`"},
      {R"({"exe":"x","args":null})", "invalid type: null, expected a sequence"},
      {R"({"exe":"x","exe":"y","args":[]})", "duplicate field `exe`"},
      {R"(["x"])", "invalid length 1, expected struct CustomCommand with 2 elements"},
      {R"(["x",[],1])", "trailing characters"},
      {R"("x")", "invalid type: string \"x\", expected struct CustomCommand"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(read_custom_command(c.text)), c.error) << c.text;
}

TEST(CachedCount, CompactMapFile) {
  auto r = read_cached_count_map(
      R"({"/s/a.jsonl":{"mtime":-5,"count":3},"/s/b.jsonl":[1700000000,4294967295],"/s/a.jsonl":{"count":9,"mtime":1,"x":0}})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ(r->at("/s/a.jsonl"), (CachedCount{1, 9}));
  EXPECT_EQ(r->at("/s/b.jsonl").count, 4294967295u);

  CachedCountMap one{{"C:\\Users\\a\\s.jsonl", CachedCount{-9223372036854775807 - 1, 0}}};
  const std::string text = write_cached_count_map(one);
  EXPECT_EQ(text, R"({"C:\\Users\\a\\s.jsonl":{"mtime":-9223372036854775808,"count":0}})");
  auto back = read_cached_count_map(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, one);
  EXPECT_EQ(write_cached_count_map(*back), text);
  EXPECT_EQ(write_cached_count_map({}), "{}");

  struct Case {
    std::string value;
    std::string error;
  };
  const Case cases[] = {
      {R"({"mtime":1,"count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"mtime":1,"count":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"mtime":1,"count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"mtime":1e3,"count":1})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"mtime":9223372036854775808,"count":1})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"count":1})", "missing field `mtime`"},
      {"{}", "missing field `mtime`"},
      {R"({"mtime":1})", "missing field `count`"},
      {R"({"mtime":1,"mtime":1,"count":1})", "duplicate field `mtime`"},
      {"[1]", "invalid length 1, expected struct CachedCount with 2 elements"},
      {"null", "invalid type: null, expected struct CachedCount"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(read_cached_count_map(R"({"p":)" + c.value + "}")), c.error) << c.value;
  }
  EXPECT_EQ(text_error(read_cached_count_map("[]")), "invalid type: sequence, expected a map");
}

}  // namespace
}  // namespace vantreel::records
