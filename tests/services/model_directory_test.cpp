#include "services/model_directory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>

#include "support/closed_port.hpp"
#include "support/scripted_http_server.hpp"
#include "support/log_capture.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using vantreel::testing::read_all;
using namespace std::chrono_literals;
using vantreel::services::ModelDirectory;
using vantreel::testing::ScriptedHttpServer;
using vantreel::testing::ScriptedReply;

namespace {

class ModelDirectoryTest : public ::testing::Test {
 protected:
  vantreel::testing::TempHome home;
  ScriptedHttpServer server;

  void answer_all(ScriptedReply reply) {
    server.set_fallback([reply](const auto&) { return reply; });
  }

  fs::path cache() const { return home.data_dir() / "cache" / "model-directory.json"; }

  ModelDirectory directory() const { return ModelDirectory({.host = server.base_url(), .timeout = 400ms}); }

  void write_cache(const std::string& text) const {
    fs::create_directories(cache().parent_path());
    std::ofstream(cache(), std::ios::binary) << text;
  }
};

constexpr const char* kRemote = "{ \"relays\": [ {\"z\":1,\"a\":2} ],\n  \"providers\": [], \"version\": 3 }";
constexpr const char* kCached = R"({"providers":[{"name":"cached"}],"relays":[]})";

TEST_F(ModelDirectoryTest, RemoteDocumentIsCachedVerbatimAndAnsweredInKeyOrder) {
  answer_all(ScriptedReply::json(200, kRemote));
  EXPECT_EQ(directory().load_reply(), R"({"providers":[],"relays":[{"a":2,"z":1}],"version":3})");
  EXPECT_EQ(read_all(cache()), kRemote);

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/model-directory/index.json");
  EXPECT_EQ(reqs[0].header("User-Agent"), "Vantreel/1.1");

  // An empty directory is a valid directory, and replaces the older cache.
  answer_all(ScriptedReply::json(200, R"({"providers":[],"relays":[]})"));
  EXPECT_EQ(directory().load_reply(), R"({"providers":[],"relays":[]})");
  EXPECT_EQ(read_all(cache()), R"({"providers":[],"relays":[]})");
}

TEST_F(ModelDirectoryTest, UnusableRemoteFallsBackToTheCacheWithoutRewritingIt) {
  ScriptedReply unusable[] = {
      ScriptedReply::json(200, R"({"providers":[],"relays":{}})"),
      ScriptedReply::json(200, R"({"providers":[]})"),
      ScriptedReply::json(200, "[]"),
      ScriptedReply::text(200, "not json"),
      ScriptedReply::text(304, ""),
      ScriptedReply::json(404, R"({"providers":[],"relays":[]})"),
      ScriptedReply::cut(R"({"providers":[],"relays":[]})", 10),
      ScriptedReply::stalled(),
  };
  write_cache(kCached);
  auto stamp = fs::last_write_time(cache());
  for (const auto& reply : unusable) {
    answer_all(reply);
    EXPECT_EQ(directory().load_reply(), kCached) << reply.status << " " << reply.body;
  }
  EXPECT_EQ(read_all(cache()), kCached);
  EXPECT_EQ(fs::last_write_time(cache()), stamp);
}

TEST_F(ModelDirectoryTest, NoRemoteAndNoUsableCacheAnswersNull) {
  answer_all(ScriptedReply::text(500, ""));
  {
    vantreel::testing::LogCapture logs;
    EXPECT_EQ(directory().load_reply(), "null");
    EXPECT_EQ(logs.messages(),
              std::vector<std::string>{"[ModelDirectory] Remote + cache miss; signalling frontend bundled fallback"});
  }
  for (const char* bad : {"[]", "{\"providers\":[]}", "{\"providers\":[],\"relays\":null}", "{trunc"}) {
    write_cache(bad);
    EXPECT_EQ(directory().load_reply(), "null") << bad;
  }
  ModelDirectory nowhere({.host = vantreel::testing::closed_loopback_url()});
  fs::remove(cache());
  EXPECT_FALSE(nowhere.load().has_value());
}

TEST_F(ModelDirectoryTest, CacheThatCannotBeWrittenDoesNotCostTheReply) {
  fs::create_directories(cache());  // a folder where the file should go
  answer_all(ScriptedReply::json(200, kCached));
  EXPECT_EQ(directory().load_reply(), kCached);
  EXPECT_TRUE(fs::is_directory(cache()));
}

TEST_F(ModelDirectoryTest, CacheLivesInTheDataFolder) {
  EXPECT_EQ(ModelDirectory().cache_file(), cache());
}

#ifndef _WIN32  // Windows always knows the profile folder
TEST_F(ModelDirectoryTest, CacheWithoutHomeIsRelativeNotTheTmpdirFallback) {
  // The data folder would move to <TMPDIR parent>/files/.vantreel here; the cache does not.
  std::optional<std::string> old_home, old_tmp;
  if (const char* v = std::getenv("HOME")) old_home = v;
  if (const char* v = std::getenv("TMPDIR")) old_tmp = v;
  ::unsetenv("HOME");
  ::setenv("TMPDIR", (home.path() / "app" / "cache").c_str(), 1);
  fs::path got = ModelDirectory().cache_file();
  if (old_home) ::setenv("HOME", old_home->c_str(), 1);
  if (old_tmp) ::setenv("TMPDIR", old_tmp->c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_EQ(got, fs::path(".vantreel") / "cache" / "model-directory.json");
}
#endif

}  // namespace
