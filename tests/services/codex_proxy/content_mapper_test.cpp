#include "services/codex_proxy/content_mapper.hpp"
#include "services/codex_proxy/usage.hpp"
#include "services/codex_proxy/web_search.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vantreel::services::codex_proxy {
namespace {

TEST(MapUsage, SourcesInOrderAndZerosForTheRest) {
  struct Case {
    const char* usage;  // nullptr: none received
    const char* expected;
  };
  const std::vector<Case> cases = {
      {nullptr, R"({"input_tokens":0,"input_tokens_details":{"audio_tokens":0,"cached_tokens":0},"output_tokens":0,"output_tokens_details":{"audio_tokens":0,"reasoning_tokens":0},"total_tokens":0})"},
      {R"({"prompt_tokens":10,"completion_tokens":5})", R"({"input_tokens":10,"input_tokens_details":{"audio_tokens":0,"cached_tokens":0},"output_tokens":5,"output_tokens_details":{"audio_tokens":0,"reasoning_tokens":0},"total_tokens":15})"},
      {R"({"input_tokens":7,"prompt_tokens":10,"output_tokens":1,"total_tokens":100})", R"({"input_tokens":7,"input_tokens_details":{"audio_tokens":0,"cached_tokens":0},"output_tokens":1,"output_tokens_details":{"audio_tokens":0,"reasoning_tokens":0},"total_tokens":100})"},
      {R"({"prompt_tokens_details":{"cached_tokens":8,"audio_tokens":2},"cached_tokens":99,"completion_tokens_details":{"reasoning_tokens":12},"audio_tokens":3})",
       R"({"input_tokens":0,"input_tokens_details":{"audio_tokens":2,"cached_tokens":8},"output_tokens":0,"output_tokens_details":{"audio_tokens":3,"reasoning_tokens":12},"total_tokens":0})"},
      {R"({"cached_tokens":4,"reasoning_tokens":6})", R"({"input_tokens":0,"input_tokens_details":{"audio_tokens":0,"cached_tokens":4},"output_tokens":0,"output_tokens_details":{"audio_tokens":0,"reasoning_tokens":6},"total_tokens":0})"},
      {R"({"prompt_tokens":10.0,"completion_tokens":"5","total_tokens":-1})", R"({"input_tokens":0,"input_tokens_details":{"audio_tokens":0,"cached_tokens":0},"output_tokens":0,"output_tokens_details":{"audio_tokens":0,"reasoning_tokens":0},"total_tokens":0})"},
      {"[1]", R"({"input_tokens":0,"input_tokens_details":{"audio_tokens":0,"cached_tokens":0},"output_tokens":0,"output_tokens_details":{"audio_tokens":0,"reasoning_tokens":0},"total_tokens":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usage ? c.usage : "(none)");
    if (c.usage == nullptr) {
      EXPECT_EQ(compact(map_usage(nullptr)), c.expected);
    } else {
      EXPECT_EQ(compact(map_usage(Json::parse(c.usage))), c.expected);
    }
  }
}

TEST(MapUsage, CountsStayWithinWhatCodexReadsAsSigned) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  Json usage = Json::object();
  usage["prompt_tokens"] = std::numeric_limits<std::uint64_t>::max();
  usage["completion_tokens"] = 5;
  Json mapped = map_usage(usage);
  EXPECT_EQ(mapped["input_tokens"].get<std::uint64_t>(), kMax);
  EXPECT_EQ(mapped["total_tokens"].get<std::uint64_t>(), kMax);  // the sum saturates too
  usage["total_tokens"] = kMax + 1;
  EXPECT_EQ(map_usage(usage)["total_tokens"].get<std::uint64_t>(), kMax);
}

TEST(MapUsage, CachedTokensFromEveryCommonField) {
  for (const char* usage : {R"({"prompt_tokens_details":{"cached_tokens":5}})", R"({"cached_tokens":5})",
                            R"({"prompt_cache_hit_tokens":5,"prompt_cache_miss_tokens":9})", R"({"cache_read_input_tokens":5})"}) {
    SCOPED_TRACE(usage);
    EXPECT_EQ(map_usage(Json::parse(usage))["input_tokens_details"]["cached_tokens"], 5);
  }
}

TEST(ContentMapper, FlattenAndMapParts) {
  struct Case {
    const char* content;  // nullptr: absent
    const char* expected;
  };
  const std::vector<Case> cases = {
      {nullptr, R"("")"},
      {"null", R"("")"},
      {R"("plain")", R"("plain")"},
      {"[]", R"("")"},
      {R"([{"type":"input_text","text":"a"},{"type":"output_text","text":"b"}])", R"("ab")"},
      {R"([{"text":"x"},{"type":3,"text":"y"}])", R"("xy")"},
      {R"([{"type":"input_text","text":"look"},{"type":"input_image","image_url":"u","detail":"high"}])",
       R"([{"text":"look","type":"text"},{"image_url":{"url":"u"},"type":"image_url"}])"},
      {R"([{"type":"input_image","image_url":{"url":"u"}},{"type":"image_url","image_url":{"url":"v","detail":"low"}},{"type":"image_url","image_url":"w"}])",
       R"([{"text":"[image omitted: it had no usable URL]","type":"text"},{"image_url":{"url":"v","detail":"low"},"type":"image_url"},{"image_url":{"url":"w"},"type":"image_url"}])"},
      // Providers refuse an image part with an empty URL: it is named in text instead.
      {R"([{"type":"input_image","image_url":""},{"type":"image_url","image_url":{"detail":"low"}},{"type":"image_url","image_url":""}])",
       R"([{"text":"[image omitted: it had no usable URL]","type":"text"},{"text":"[image omitted: it had no usable URL]","type":"text"},{"text":"[image omitted: it had no usable URL]","type":"text"}])"},
      {R"([{"type":"input_file","file_id":"f1","filename":null}])", R"([{"file":{"file_id":"f1"},"type":"file"}])"},
      {R"([{"type":"text","text":"t"},{"type":"audio","x":1}])", R"([{"text":"t","type":"text"},{"type":"audio","x":1}])"},
      {R"({"b":1,"a":2})", R"("{\"a\":2,\"b\":1}")"},
      {"true", R"("true")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(absent)");
    Json out = c.content ? flatten_message_content(Json::parse(c.content)) : flatten_message_content(nullptr);
    EXPECT_EQ(compact(out), c.expected);
  }
}

TEST(WebSearchAdapter, ChosenByModelFamily) {
  EXPECT_EQ(&web_search_adapter_for_model("MiMo-V2-Flash"), &mimo_web_search());
  EXPECT_EQ(&web_search_adapter_for_model("mimo-glm-qwen"), &mimo_web_search());
  EXPECT_EQ(&web_search_adapter_for_model("glm-4.6"), &no_web_search());
  EXPECT_EQ(&web_search_adapter_for_model("qwen-via-z.ai"), &no_web_search());
  EXPECT_EQ(&web_search_adapter_for_model("Qwen3-Coder-480B"), &qwen_enable_search());
  EXPECT_EQ(&web_search_adapter_for_model("dashscope/any"), &qwen_enable_search());
  EXPECT_EQ(&web_search_adapter_for_model(""), &no_web_search());
  auto plan = mimo_web_search().web_search_plan();
  ASSERT_TRUE(plan && plan->tool);
  EXPECT_EQ(compact(*plan->tool), R"({"type":"web_search"})");
  EXPECT_FALSE(no_web_search().web_search_plan().has_value());
}

}  // namespace
}  // namespace vantreel::services::codex_proxy
