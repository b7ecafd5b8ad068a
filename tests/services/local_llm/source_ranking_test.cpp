#include "services/local_llm/source_ranking.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "services/local_llm/store_fixture.hpp"
#include "support/log_capture.hpp"

namespace vantreel::services::local_llm {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::ScriptedReply;

TEST(SourceUrls, ModelSourcesAndEngineMirrorsKeepTheirFixedOrder) {
  StoreOrigins o;
  auto sources = model_source_urls(o, "a/b", "q4/x.gguf");
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].label, "HuggingFace");
  EXPECT_EQ(sources[0].url, "https://huggingface.co/a/b/resolve/main/q4/x.gguf");
  EXPECT_EQ(sources[1].label, "HF-Mirror");
  EXPECT_EQ(sources[1].url, "https://hf-mirror.com/a/b/resolve/main/q4/x.gguf");
  EXPECT_EQ(sources[2].label, "ModelScope");
  EXPECT_EQ(sources[2].url, "https://www.modelscope.cn/models/a/b/resolve/master/q4/x.gguf");

  auto bases = engine_asset_urls(o, "b8999");
  ASSERT_EQ(bases.size(), 7u);
  EXPECT_EQ(bases[0], "https://github.com/ggml-org/llama.cpp/releases/download/b8999");
  for (std::size_t i = 1; i < bases.size(); ++i) {
    EXPECT_EQ(bases[i], o.github_proxies[i - 1] + "/" + bases[0]);
    EXPECT_EQ(source_label(i, bases[i]), o.github_proxies[i - 1].substr(8));  // the proxy's host
  }
  EXPECT_EQ(source_label(0, "not a url"), "GitHub");
  EXPECT_EQ(source_label(3, "::not a url::"), "Mirror-3");
}

TEST(SourceOrder, OnlyDeliveringSourcesRankFastestFirstAndTiesKeepTheirOrder) {
  auto ranked = order_by_speed(std::vector<SourceSpeed>{{"HuggingFace", 10}, {"HF-Mirror", 0}, {"ModelScope", 30}, {"Extra", 10}});
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].label, "ModelScope");
  EXPECT_EQ(ranked[1].label, "HuggingFace");  // tied with Extra, earlier in the given order
  EXPECT_EQ(ranked[2].label, "Extra");
}

class RankingTest : public ::testing::Test {
 protected:
  testing::ScriptedHttpServer server;
  StoreOrigins origins = StoreOrigins::all_at(server.base_url());
  // A fake clock: every reading is one second after the one before.
  std::shared_ptr<std::atomic<int>> ticks = std::make_shared<std::atomic<int>>(0);
  ProbeSettings settings() {
    ProbeSettings p = test::quick_probes();
    p.window = 5s;
    p.clock = [t = ticks] { return std::chrono::steady_clock::time_point(std::chrono::seconds(t->fetch_add(1))); };
    return p;
  }
};

TEST_F(RankingTest, SourcesAreRankedByBytesOverFakeTime) {
  auto big = test::blob(200000), small = test::blob(1000);
  server.on("GET", "/hf/o/m/resolve/main/f.gguf", [&](const RecordedRequest&) { return ScriptedReply::file(small); });
  server.on("GET", "/hf-mirror/o/m/resolve/main/f.gguf", [](const RecordedRequest&) { return ScriptedReply::text(404, ""); });
  server.on("GET", "/modelscope/models/o/m/resolve/master/f.gguf", [&](const RecordedRequest&) { return ScriptedReply::file(big); });
  testing::LogCapture logs;
  // A window far beyond the readings of the run: every byte counts, whatever order the probes'
  // readings of the shared fake clock come in.
  ProbeSettings wide = settings();
  wide.window = std::chrono::seconds(100000);
  auto ranked = rank_model_sources(model_source_urls(origins, "o/m", "f.gguf"), "f.gguf", 1, wide);
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].label, "ModelScope");
  EXPECT_EQ(ranked[1].label, "HuggingFace");
  EXPECT_TRUE(logs.contains("[ModelStore] Speed testing 3 sources for f.gguf (1 shard)..."));
  EXPECT_EQ(server.requests().front().header("User-Agent"), "Vantreel/1.1");
}

TEST_F(RankingTest, NoSignalFallsBackToTheDefaultOrder) {
  server.set_fallback([](const RecordedRequest&) { return ScriptedReply::text(404, ""); });
  testing::LogCapture logs;
  auto ranked = rank_model_sources(model_source_urls(origins, "o/m", "f.gguf"), "f.gguf", 3, settings());
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].label, "HuggingFace");
  EXPECT_EQ(ranked[2].label, "ModelScope");
  for (const auto& r : ranked) EXPECT_EQ(r.bytes_per_second, 0);
  EXPECT_TRUE(logs.contains("[ModelStore] Speed testing 3 sources for f.gguf (3 shards)..."));
  for (const auto& m : logs.messages()) EXPECT_EQ(m.find("[ModelStore] Fastest source"), std::string::npos);
}

TEST_F(RankingTest, TheFiveSecondWindowCutsTheModelProbeBeforeAndTheEngineProbeAfterAnItem) {
  // Ten chunks of 1000 bytes; the fake clock moves one second per reading, so the window closes
  // within the first chunks.
  std::vector<std::string> chunks(10, std::string(1000, 'x'));
  server.set_fallback([&](const RecordedRequest&) { return ScriptedReply::sse(chunks, 5ms); });
  testing::LogCapture logs;
  rank_model_sources({{"HuggingFace", server.url("/m")}}, "m", 1, settings());
  rank_engine_mirrors({server.url("/e")}, "asset.zip", settings());
  std::string model_line, engine_line;
  for (const auto& m : logs.messages()) {
    if (m.rfind("[ModelStore] Speed test HuggingFace:", 0) == 0) model_line = m;
    if (m.rfind("[LlamaDownloader] Speed test GitHub:", 0) == 0) engine_line = m;
  }
  // Model: items at t+1 .. t+4 counted, the one seen at t+5 is not: 4000 bytes, 3.9 KB shown as 4.
  EXPECT_NE(model_line.find("(4 KB in"), std::string::npos) << model_line;
  // Engine: the item at t+5 is counted, then reading stops: 5000 bytes, 4 KB in whole kilobytes.
  EXPECT_NE(engine_line.find("(4 KB in"), std::string::npos) << engine_line;
}

TEST_F(RankingTest, EngineMirrorsWithoutSignalAreLeftOut) {
  server.on("GET", "/a/asset.zip", [](const RecordedRequest&) { return ScriptedReply::file(std::string(5000, 'a')); });
  server.set_fallback([](const RecordedRequest&) { return ScriptedReply::text(404, ""); });
  auto ranked = rank_engine_mirrors({server.url("/a"), server.url("/b")}, "asset.zip", test::quick_probes());
  ASSERT_EQ(ranked.size(), 1u);
  EXPECT_EQ(ranked[0].label, "GitHub");
  EXPECT_EQ(ranked[0].url, server.url("/a/asset.zip"));
}

}  // namespace
}  // namespace vantreel::services::local_llm
