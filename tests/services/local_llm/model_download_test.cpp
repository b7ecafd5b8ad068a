#include "services/local_llm/model_download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>

#include "services/local_llm/store_fixture.hpp"
#include <thread>
#include "support/log_capture.hpp"
#include "utils/platform/process.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::blob;
using test::sha256_hex;
using testing::RecordedRequest;
using testing::ScriptedReply;

constexpr std::string_view kRepo = "org/model";
constexpr std::string_view kHfPath = "/hf/org/model/resolve/main/q4/m.gguf";

class ModelDownloadTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  std::unique_ptr<testing::ScriptedHttpServer> server = std::make_unique<testing::ScriptedHttpServer>();
  DownloadState state;
  test::EventLog log;
  fs::path dir = home.path() / "Models";
  std::string content = blob(300 * 1024);

  void fresh_server() {
    server = std::make_unique<testing::ScriptedHttpServer>();
    fs::remove_all(dir);
  }

  DownloadOptions options(std::chrono::milliseconds stall = 30s) {
    DownloadOptions o;
    o.origins = StoreOrigins::all_at(server->base_url());
    o.probes = test::quick_probes();
    o.stall_after = stall;
    o.poll = 20ms;
    return o;
  }

  // Only Hugging Face answers: request 0 on its path is the speed probe, served whole; the later
  // ones go to `serve`. The other sources answer 404 and drop out of the ranking.
  void hf_serves(std::function<ScriptedReply(const RecordedRequest&)> serve) {
    auto count = std::make_shared<std::atomic<int>>(0);
    server->on("GET", std::string(kHfPath), [this, count, serve](const RecordedRequest& req) {
      if ((*count)++ == 0) return ScriptedReply::file(content);
      return serve(req);
    });
    server->set_fallback([](const RecordedRequest&) { return ScriptedReply::text(404, "no"); });
  }

  Result<std::string> download(const std::vector<std::string>& files = {"q4/m.gguf"},
                               std::chrono::milliseconds stall = 30s) {
    ModelDownloader d(state, options(stall));
    return d.download(dir, std::string(kRepo), files, log.sink());
  }
  std::future<Result<std::string>> download_async(std::chrono::milliseconds stall = 30s) {
    return std::async(std::launch::async, [this, stall] { return download({"q4/m.gguf"}, stall); });
  }

  fs::path final_path() const { return dir / "m.gguf"; }
  fs::path temp_path() const { return dir / "m.gguf.downloading"; }
  std::uintmax_t temp_size() const {
    std::error_code ec;
    auto n = fs::file_size(temp_path(), ec);
    return ec ? 0 : n;
  }
  // Waits (bounded) until the temporary file holds at least n bytes.
  bool temp_reaches(std::uintmax_t n) const {
    for (int i = 0; i < 500 && temp_size() < n; ++i) std::this_thread::sleep_for(10ms);
    return temp_size() >= n;
  }
  // The downloads' requests on the Hugging Face path, the probe left out.
  std::vector<RecordedRequest> transfers() const {
    std::vector<RecordedRequest> out;
    bool probe = true;
    for (const auto& r : server->requests())
      if (r.path() == kHfPath) {
        if (!probe) out.push_back(r);
        probe = false;
      }
    return out;
  }
};

// 206 with a Content-Range that does not start where asked, whole body attached.
ScriptedReply misplaced_range(const std::string& content) {
  return ScriptedReply::text(206, content, "application/octet-stream")
      .with_header("Content-Range", "bytes 0-" + std::to_string(content.size() - 1) + "/" + std::to_string(content.size()));
}

// Sends `sent` bytes of `content`, then holds the connection open and silent.
ScriptedReply stalls_after(const std::string& content, std::size_t sent) {
  ScriptedReply r = ScriptedReply::cut(content, sent);
  r.end = ScriptedReply::End::Hang;
  return r;
}

TEST_F(ModelDownloadTest, ServerFaultsLeaveTheFinalFileExactOrAbsent) {
  using Serve = std::function<ScriptedReply(const std::string&)>;
  struct Case {
    const char* name;
    std::optional<std::string> temp_before;  // a planted temporary file
    Serve serve;
    bool succeeds;
    std::optional<std::string> range_sent;   // the Range of the first transfer
    std::optional<std::string> temp_after;   // the temporary file afterwards; none: absent
    const char* why = nullptr;               // a part of the error that names the check
  };
  const std::string c = content;
  const Serve ranged = [](const std::string& b) { return ScriptedReply::file(b); };
  const Case cases[] = {
      {"resume with 206", c.substr(0, 1000), ranged, true, "bytes=1000-", std::nullopt},
      {"200 on resume starts over", std::string(1000, 'x'),
       [](const std::string& b) { return ScriptedReply::text(200, b, "application/octet-stream"); }, true, "bytes=1000-",
       std::nullopt},
      {"206 at the wrong offset", c.substr(0, 1000), misplaced_range, false, "bytes=1000-", c.substr(0, 1000)},
      {"short body keeps what arrived", std::nullopt, [](const std::string& b) { return ScriptedReply::cut(b, 100000); },
       false, std::nullopt, c.substr(0, 100000)},
      {"416 for a complete temporary file", c, ranged, true, "bytes=" + std::to_string(c.size()) + "-", std::nullopt},
      {"416 for an over-long temporary file starts over", c + "tail", ranged, true,
       "bytes=" + std::to_string(c.size() + 4) + "-", std::nullopt},
      {"416 without a total fails", c.substr(0, 10), [](const std::string&) { return ScriptedReply::text(416, ""); }, false,
       "bytes=10-", c.substr(0, 10)},
      {"a failed status", std::nullopt, [](const std::string&) { return ScriptedReply::text(503, "busy"); }, false,
       std::nullopt, std::nullopt},
      // The store's own size and digest (its headers before the redirect) decide what is whole.
      {"a source 1,000 bytes short of the store's size", c.substr(0, 1000),
       [](const std::string& b) {
         return ScriptedReply::file(b.substr(0, b.size() - 1000)).with_header("X-Linked-Size", std::to_string(b.size()));
       },
       false, "bytes=1000-", c.substr(0, 1000), "the store lists 307200 for this file"},
      {"the store's size with the whole file", std::nullopt,
       [](const std::string& b) {
         return ScriptedReply::file(b).with_header("X-Linked-Size", std::to_string(b.size()))
             .with_header("X-Linked-Etag", "\"" + sha256_hex(b) + "\"");
       },
       true, std::nullopt, std::nullopt},
      {"a digest the store disagrees with", std::nullopt,
       [](const std::string& b) {
         std::string altered = b;
         altered[5000] ^= 1;
         return ScriptedReply::file(altered).with_header("X-Linked-Etag", "\"" + sha256_hex(b) + "\"");
       },
       false, std::nullopt, [&] {
         std::string altered = c;
         altered[5000] ^= 1;
         return altered;
       }(),
       "the download's SHA-256 is "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fresh_server();
    if (k.temp_before) testing::write_all(temp_path(), *k.temp_before);
    hf_serves([&](const RecordedRequest&) { return k.serve(content); });
    auto got = download();
    ASSERT_EQ(static_cast<bool>(got), k.succeeds) << (got ? *got : got.error());
    if (k.succeeds) {
      EXPECT_EQ(*got, final_path().string());
      EXPECT_EQ(sha256_hex(testing::read_all(final_path())), sha256_hex(content));
    } else {
      EXPECT_TRUE(got.error().starts_with("All download sources failed for shard q4/m.gguf")) << got.error();
      if (k.why) {
        EXPECT_NE(got.error().find(k.why), std::string::npos) << got.error();
      }
      EXPECT_FALSE(fs::exists(final_path()));
    }
    auto seen = transfers();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().header("Range"), k.range_sent);
    if (k.temp_after) {
      EXPECT_EQ(testing::read_all(temp_path()), *k.temp_after);
    } else {
      EXPECT_FALSE(fs::exists(temp_path()));
    }
  }
}

TEST_F(ModelDownloadTest, ACutEvery64KiBIsResumedByTheNextStartUntilExact) {
  static constexpr std::size_t kPiece = 64 * 1024;
  hf_serves([this](const RecordedRequest& req) {
    std::size_t from = 0;
    if (auto range = req.header("Range")) from = std::stoull(range->substr(6));
    std::string rest = content.substr(from);
    ScriptedReply r = ScriptedReply::cut(rest, std::min(kPiece, rest.size()));
    if (rest.size() <= kPiece) r.end = ScriptedReply::End::Complete;
    if (from > 0) {
      r.status = 206;
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(content.size() - 1) +
                                                  "/" + std::to_string(content.size()));
    }
    return r;
  });
  int starts = 0;
  Result<std::string> got = make_error("not run");
  for (; starts < 10 && !got; ++starts) {
    got = download();
    if (!got) {
      EXPECT_TRUE(got.error().starts_with("All download sources failed for shard q4/m.gguf (last: ")) << got.error();
      EXPECT_FALSE(fs::exists(final_path()));
      EXPECT_EQ(temp_size() % kPiece, 0u);
    }
  }
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(starts, 5);  // 300 KiB in pieces of 64 KiB
  EXPECT_EQ(sha256_hex(testing::read_all(final_path())), sha256_hex(content));
  // Every start probes (no Range) and then asks only for what is missing.
  std::vector<std::string> ranges;
  for (const auto& r : server->requests())
    if (auto range = r.header("Range")) ranges.push_back(*range);
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=65536-", "bytes=131072-", "bytes=196608-", "bytes=262144-"}));
  EXPECT_EQ(server->request_count(), 3u * 5u + 5u);  // three probes and one transfer per start
}

TEST_F(ModelDownloadTest, RedirectsAreFollowedUpToTen) {
  for (int hops : {10, 11}) {
    SCOPED_TRACE(hops);
    fresh_server();
    // The source path is hop 1, /r1 -> /r2 ... the last hop lands on /file.
    server->on("GET", std::string(kHfPath),
               [](const RecordedRequest&) { return ScriptedReply::text(302, "").with_header("Location", "/r1"); });
    for (int i = 1; i < hops; ++i) {
      std::string next = i == hops - 1 ? "/file" : "/r" + std::to_string(i + 1);
      server->on("GET", "/r" + std::to_string(i),
                 [next](const RecordedRequest&) { return ScriptedReply::text(302, "").with_header("Location", next); });
    }
    server->on("GET", "/file", [this](const RecordedRequest&) { return ScriptedReply::file(content); });
    server->set_fallback([](const RecordedRequest&) { return ScriptedReply::text(404, "no"); });
    auto got = download();
    if (hops == 10) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(sha256_hex(testing::read_all(final_path())), sha256_hex(content));
    } else {
      ASSERT_FALSE(got);
      EXPECT_FALSE(fs::exists(final_path()));
    }
  }
}

TEST_F(ModelDownloadTest, PauseAndCancelEndAStalledTransfer) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "pause");
    fresh_server();
    hf_serves([this](const RecordedRequest&) { return stalls_after(content, 50000); });
    auto running = download_async();
    ASSERT_TRUE(temp_reaches(50000));
    std::this_thread::sleep_for(100ms);  // the server is silent now
    auto asked = std::chrono::steady_clock::now();
    if (cancel) {
      cancel_downloads(state, std::nullopt, dir, log.sink());
    } else {
      pause_downloads(state);
    }
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    auto waited = std::chrono::steady_clock::now() - asked;
    server->release_hangs();
    auto got = running.get();
    ASSERT_FALSE(got);
    EXPECT_LT(waited, 2s);  // far below the 30 s stall guard
    EXPECT_FALSE(fs::exists(final_path()));
    if (cancel) {
      EXPECT_EQ(got.error(), "Download cancelled");
      EXPECT_FALSE(fs::exists(temp_path()));
      auto cancelled = log.with_status("cancelled");
      ASSERT_EQ(cancelled.size(), 1u);
      EXPECT_EQ(cancelled[0].file_name, "m.gguf");
      EXPECT_FALSE(state.active_files());
    } else {
      EXPECT_EQ(got.error(), "Download paused");
      EXPECT_EQ(temp_size(), 50000u);
      auto paused = log.with_status("paused");
      ASSERT_EQ(paused.size(), 1u);
      EXPECT_EQ(paused[0].downloaded, 50000u);
      EXPECT_EQ(paused[0].total, content.size());
      EXPECT_EQ(state.active_files(), std::vector<std::string>{"q4/m.gguf"});
    }
  }
}

TEST_F(ModelDownloadTest, TheStallGuardFailsASilentServerAndKeepsItsBytes) {
  hf_serves([this](const RecordedRequest&) { return stalls_after(content, 20000); });
  testing::LogCapture logs;
  auto got = download({"q4/m.gguf"}, 1s);
  server->release_hangs();
  ASSERT_FALSE(got);
  EXPECT_EQ(temp_size(), 20000u);
  bool stalled = false;
  for (const auto& m : logs.messages()) stalled |= m.find("[ModelStore] HuggingFace failed on shard q4/m.gguf: [HuggingFace] Stalled") == 0;
  EXPECT_TRUE(stalled);
}

TEST_F(ModelDownloadTest, EveryStartIsARunOfItsOwn) {
  // A pause while nothing runs stops nothing later.
  pause_downloads(state);
  hf_serves([this](const RecordedRequest&) { return stalls_after(content, 30000); });
  auto first = download_async();
  ASSERT_TRUE(temp_reaches(30000));
  // The same file cannot be fetched twice at once.
  auto second = download();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Download already in progress: " + final_path().string());
  pause_downloads(state);
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  server->release_hangs();
  EXPECT_EQ(first.get().error(), "Download paused");
  // Resuming is a new start: the pause of the first run does not reach it.
  server = std::make_unique<testing::ScriptedHttpServer>();
  hf_serves([this](const RecordedRequest&) { return ScriptedReply::file(content); });
  auto resumed = download();
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(transfers().front().header("Range"), "bytes=30000-");
  EXPECT_EQ(sha256_hex(testing::read_all(final_path())), sha256_hex(content));
}

TEST_F(ModelDownloadTest, ShardsReportTheirPositionAndFinishedOnesAreSkipped) {
  const std::map<std::string, std::string> shards = {
      {"a.gguf", blob(70000, 2)}, {"b.gguf", blob(80000, 3)}, {"c.gguf", blob(90000, 4)}};
  for (const auto& [name, bytes] : shards)
    server->on("GET", "/modelscope/models/org/model/resolve/master/q4/" + name,
               [b = bytes](const RecordedRequest&) { return ScriptedReply::file(b); });
  server->set_fallback([](const RecordedRequest&) { return ScriptedReply::text(404, "no"); });
  testing::write_all(dir / "a.gguf", "already here");  // a finished shard is not asked for again
  DownloadOptions o = options();
  o.progress_interval = 0ms;
  testing::LogCapture logs;
  auto got = ModelDownloader(state, o).download(dir, "org/model", {"q4/a.gguf", "q4/b.gguf", "q4/c.gguf"}, log.sink());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (dir / "a.gguf").string());
  EXPECT_EQ(testing::read_all(dir / "b.gguf"), shards.at("b.gguf"));
  EXPECT_EQ(testing::read_all(dir / "c.gguf"), shards.at("c.gguf"));
  // Only ModelScope delivered in the speed test (of the first file): the shards come from it alone.
  for (const auto& r : server->requests())
    if (r.path().rfind("/hf", 0) == 0) {
      EXPECT_EQ(r.path().substr(r.path().size() - 6), "a.gguf") << r.target;
    }
  auto downloading = log.with_status("downloading");
  ASSERT_FALSE(downloading.empty());
  EXPECT_EQ(downloading.front().file_name, "a.gguf");
  EXPECT_EQ(downloading.front().shard, std::make_pair(2u, 3u));
  EXPECT_EQ(downloading.back().shard, std::make_pair(3u, 3u));
  auto completed = log.with_status("completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].downloaded, 12u + 80000u + 90000u);
  EXPECT_FALSE(completed[0].shard);
  EXPECT_TRUE(logs.contains("[ModelStore] Download complete: a.gguf (3 shards, 170012 bytes)"));
  EXPECT_TRUE(logs.contains("[ModelStore] Shard 1/3 already on disk, skipping: q4/a.gguf"));
  EXPECT_EQ(download_progress_json(completed[0]),
            R"({"fileName":"a.gguf","progress":100,"downloaded":170012,"total":170012,"status":"completed"})");
}

TEST_F(ModelDownloadTest, UnsafeNamesAreRefusedBeforeAnyRequest) {
  struct Case {
    const char* repo;
    const char* file;
  };
  for (const Case& c : {Case{"org/model", "../evil.gguf"}, Case{"org/model", "/etc/passwd"}, Case{"org/model", "C:\\x.gguf"},
                        Case{"org/model", "q4//m.gguf"}, Case{"org", "m.gguf"}, Case{"org/../x", "m.gguf"},
                        Case{"org/model?x=1", "m.gguf"}, Case{"org/model", "q4/."}}) {
    SCOPED_TRACE(std::string(c.repo) + " " + c.file);
    auto got = ModelDownloader(state, options()).download(dir, c.repo, {c.file}, log.sink());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().find("invalid "), 0u) << got.error();
  }
  EXPECT_EQ(server->request_count(), 0u);
  EXPECT_TRUE(log.events.empty());
}

TEST_F(ModelDownloadTest, NamesArePercentEncodedInTheRequest) {
  server->set_fallback([](const RecordedRequest&) { return ScriptedReply::text(404, "no"); });
  auto got = download({"q 4/m#1.gguf"});
  ASSERT_FALSE(got);
  bool seen = false;
  for (const auto& r : server->requests()) seen |= r.target == "/hf/org/model/resolve/main/q%204/m%231.gguf";
  EXPECT_TRUE(seen);
}

TEST_F(ModelDownloadTest, DebianCurlFetchesTheSameBytes) {
  VANTREEL_POSIX_ONLY("Debian's curl command");
  hf_serves([this](const RecordedRequest&) { return ScriptedReply::file(content); });
  auto got = download();
  ASSERT_TRUE(got) << got.error();
  // Debian's curl on the same resource, resumed from half of it as a client of its own would.
  const fs::path theirs = home.path() / "curl.gguf";
  testing::write_all(theirs, content.substr(0, content.size() / 2));
  platform::SpawnOptions run;
  run.program = "curl";
  run.args = {"-sS", "-f", "-C", "-", "-o", theirs.string(), server->url(std::string(kHfPath))};
  auto result = platform::run_process(run);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->status.success()) << result->stderr_data;
  EXPECT_EQ(sha256_hex(testing::read_all(theirs)), sha256_hex(testing::read_all(final_path())));
}

}  // namespace
}  // namespace vantreel::services::local_llm
