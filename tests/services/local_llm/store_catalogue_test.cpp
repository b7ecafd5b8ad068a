#include "services/local_llm/store_catalogue.hpp"

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::local_llm {
namespace {

using testing::RecordedRequest;
using testing::ScriptedReply;

TEST(StoreCatalogue, TheRemoteCatalogueIsCachedAndTheCacheStandsInForUnusableAnswers) {
  testing::TempHome home;
  testing::ScriptedHttpServer server;
  ScriptedReply next = ScriptedReply::json(200, R"([{"id":"a"},{"id":"b"},3])");
  server.on("GET", "/maker/api/store/models.json", [&](const RecordedRequest&) { return next; });
  const auto cache = store_cache_file("store-models.json");
  EXPECT_EQ(cache, home.data_dir() / "cache" / "store-models.json");
  StoreCatalogue catalogue(StoreOrigins::all_at(server.base_url()), cache, std::chrono::milliseconds(500));
  {
    testing::LogCapture logs;
    EXPECT_EQ(catalogue.get_store_models(), R"([{"id":"a"},{"id":"b"},3])");
    EXPECT_TRUE(logs.contains("[ModelStore] Loaded 3 models from remote"));
    EXPECT_EQ(testing::read_all(cache), R"([{"id":"a"},{"id":"b"},3])");
    EXPECT_EQ(server.requests().at(0).header("User-Agent"), "Vantreel/1.1");
  }
  const ScriptedReply unusable[] = {ScriptedReply::json(200, "[]"), ScriptedReply::json(500, "[1]"),
                                    ScriptedReply::json(200, R"({"models":[]})"), ScriptedReply::json(200, "[1] x"),
                                    ScriptedReply::stalled()};
  for (const auto& reply : unusable) {
    next = reply;
    testing::LogCapture logs;
    EXPECT_EQ(catalogue.get_store_models(), R"([{"id":"a"},{"id":"b"},3])");
    EXPECT_TRUE(logs.contains("[ModelStore] Loaded 3 models from cache"));
    EXPECT_EQ(testing::read_all(cache), R"([{"id":"a"},{"id":"b"},3])");  // untouched
    server.release_hangs();
  }
  testing::write_all(cache, "[]");
  next = ScriptedReply::json(404, "");
  testing::LogCapture logs;
  EXPECT_EQ(catalogue.get_store_models(), "[]");
  EXPECT_TRUE(logs.contains("[ModelStore] No models available from remote or cache"));
}

}  // namespace
}  // namespace vantreel::services::local_llm
