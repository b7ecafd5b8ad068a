#include "records/model_config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

namespace vantreel::records {
namespace {

using List = std::vector<ModelConfig>;

std::string list_error(std::string_view text) {
  auto r = read_text<List>(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? std::string() : r.error();
}

TEST(ModelConfig, RequiredKeysOnlyReadsAndWritesFourKeys) {
  auto r = read_text<List>(R"([{"internalId":"m1","name":"GPT","baseUrl":"https://x/v1"}])");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].api_key, "");
  EXPECT_FALSE((*r)[0].model_id || (*r)[0].type || (*r)[0].openai_latency);
  EXPECT_EQ(write_compact((*r)[0]), R"({"internalId":"m1","name":"GPT","baseUrl":"https://x/v1","apiKey":""})");
}

TEST(ModelConfig, FullRecordRoundTripsInKeyOrder) {
  ModelConfig m{"id-1", "Local", "qwen", "http://127.0.0.1:8080/v1", "enc:v1:abc", "http://127.0.0.1:8080",
                ModelType::LOCAL, true, false, 120.0, 8.5};
  const std::string pretty = write_pretty(List{m});
  EXPECT_EQ(pretty,
            "[\n  {\n    \"internalId\": \"id-1\",\n    \"name\": \"Local\",\n    \"modelId\": \"qwen\",\n"
            "    \"baseUrl\": \"http://127.0.0.1:8080/v1\",\n    \"apiKey\": \"enc:v1:abc\",\n"
            "    \"anthropicUrl\": \"http://127.0.0.1:8080\",\n    \"type\": \"LOCAL\",\n    \"openaiTested\": true,\n"
            "    \"anthropicTested\": false,\n    \"openaiLatency\": 120.0,\n    \"anthropicLatency\": 8.5\n  }\n]");
  auto back = read_text<List>(pretty);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->at(0), m);
  EXPECT_EQ(write_pretty(*back), pretty);
  EXPECT_EQ(write_compact(List{}), "[]");
  EXPECT_EQ(write_pretty(List{}), "[]");
}

TEST(ModelConfig, ValueRules) {
  const std::string base = R"("internalId":"a","name":"n","baseUrl":"u")";
  auto read_one = [&](const std::string& extra) { return read_text<List>("[{" + base + "," + extra + "}]"); };

  auto null_type = read_one(R"("type":null,"modelId":null)");
  ASSERT_TRUE(null_type.ok()) << null_type.error();
  EXPECT_FALSE(null_type->at(0).type);
  EXPECT_EQ(write_compact(null_type->at(0)).find("type"), std::string::npos);

  auto int_latency = read_one(R"("openaiLatency":250)");
  ASSERT_TRUE(int_latency.ok()) << int_latency.error();
  EXPECT_NE(write_compact(int_latency->at(0)).find(R"("openaiLatency":250.0)"), std::string::npos);

  auto object_variant = read_one(R"("type":{"TUNNEL":null})");
  ASSERT_TRUE(object_variant.ok()) << object_variant.error();
  EXPECT_EQ(object_variant->at(0).type, ModelType::TUNNEL);

  auto foreign = read_one(R"("extra":[[{"deep":[1,2,{"x":null}]}]],"other":{"a":{}})");
  ASSERT_TRUE(foreign.ok()) << foreign.error();
  EXPECT_EQ(write_compact(foreign->at(0)), R"({"internalId":"a","name":"n","baseUrl":"u","apiKey":""})");
}

TEST(ModelConfig, NonFiniteLatencyIsWrittenAsNullAndReadsAsUnset) {
  ModelConfig m{"a", "n", {}, "u", "", {}, {}, {}, {}, std::nan(""), {}};
  const std::string text = write_compact(m);
  EXPECT_EQ(text, R"({"internalId":"a","name":"n","baseUrl":"u","apiKey":"","openaiLatency":null})");
  auto back = read_text<List>("[" + text + "]");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_FALSE(back->at(0).openai_latency);
}

TEST(ModelConfig, Refusals) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {R"([{"internalId":"a","name":"n","baseUrl":"u","type":"local"}])",
       "unknown variant `local`, expected one of `CLOUD`, `LOCAL`, `TUNNEL`, `DEMO` at line 1 column 58"},
      {R"([{"internalId":"a","name":"n","baseUrl":"u","type":1}])", "expected value at line 1 column 52"},
      {R"([{"internalId":"a","name":"n","baseUrl":"u","type":true}])", "expected value at line 1 column 52"},
      {R"([{"internalId":"a","modelId":null,"name":"n","modelId":"x","baseUrl":"u"}])",
       "duplicate field `modelId` at line 1 column 54"},
      {R"([{"internalId":"a"}])", "missing field `name` at line 1 column 19"},
      {R"([{"internalId":"a","name":"n","baseUrl":"u","apiKey":null}])",
       "invalid type: null, expected a string at line 1 column 57"},
      {R"([{"internalId":"a","name":"n","baseUrl":"u","openaiLatency":"5"}])",
       "invalid type: string \"5\", expected f64 at line 1 column 63"},
      {R"([{"internalId":"a","name":"n","baseUrl":"u","openaiTested":0}])",
       "invalid type: integer `0`, expected a boolean at line 1 column 60"},
      {R"([["a","n",null,"u"]])", "invalid length 5, expected struct ModelConfig with 11 elements at line 1 column 19"},
      {R"([["a","n"]])", "invalid length 2, expected struct ModelConfig with 11 elements at line 1 column 10"},
      {"[[]]", "invalid length 0, expected struct ModelConfig with 11 elements at line 1 column 3"},
      {R"([["a","n",null,"u","",null,null,null,null,null,null,1]])", "trailing characters at line 1 column 53"},
      {R"([{"internalId":"a","name":"n","baseUrl":"u"}] x)", "trailing characters at line 1 column 47"},
      {R"({"internalId":"a"})", "invalid type: map, expected a sequence at line 1 column 0"},
      {"[5]", "invalid type: integer `5`, expected struct ModelConfig at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(list_error(c.text), c.message) << c.text;
}

TEST(ModelConfig, FullArrayFormReads) {
  auto r = read_text<List>(R"([["a","n",null,"u","k",null,"DEMO",null,true,null,3]])");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->at(0).type, ModelType::DEMO);
  EXPECT_EQ(r->at(0).anthropic_tested, true);
  EXPECT_EQ(r->at(0).anthropic_latency, 3.0);
}

TEST(ModelConfig, UpdateReplyForNoRecordIsNull) {
  EXPECT_EQ(write_compact(std::optional<ModelConfig>{}), "null");
}

TEST(ModelConfig, IpcValueEnumForms) {
  auto parsed = [](const char* t) { return read_value<ModelConfig>(nlohmann::json::parse(t)); };
  auto ok = parsed(R"({"internalId":"a","name":"n","baseUrl":"u","type":"CLOUD"})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->type, ModelType::CLOUD);
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"internalId":"a","name":"n","baseUrl":"u","type":"cloud"})",
       "unknown variant `cloud`, expected one of `CLOUD`, `LOCAL`, `TUNNEL`, `DEMO`"},
      {R"({"internalId":"a","name":"n","baseUrl":"u","type":7})", "invalid type: integer `7`, expected string or map"},
      {R"({"internalId":"a","name":"n","baseUrl":"u","type":{"LOCAL":1}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"internalId":"a","name":"n","baseUrl":"u","type":{}})",
       "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : cases) {
    auto r = parsed(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_EQ(r.error(), c.message) << c.json;
  }
}

}  // namespace
}  // namespace vantreel::records
