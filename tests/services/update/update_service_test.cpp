#include "services/update/update_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "services/update/update_index.hpp"
#include "support/signed_release.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::update {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedReply;
using testing::SignedRelease;

struct Event {
  std::string status;
  int percent;
  bool operator==(const Event&) const = default;
};

struct Outcome {
  Result<void> result = make_error("not run");
  std::vector<Event> events;
};

class UpdateServiceTest : public ::testing::Test {
 public:
  testing::TempHome home;
  fs::path staging = home.path() / "tmp";
  fs::path marker = home.path() / "marker";
  SignedRelease release{home.path() / "keys"};

  void SetUp() override { fs::create_directories(staging); }

  Outcome install(const std::string& version, UpdateSources sources) {
    UpdateService service(std::move(sources));
    Outcome run;
    std::mutex mu;
    run.result = service.download_and_install(version, [&](std::string_view status, std::uint8_t percent) {
      std::lock_guard lock(mu);
      run.events.push_back({std::string(status), percent});
    });
    return run;
  }
  Outcome install(const std::string& version) { return install(version, release.sources(staging)); }

  bool staging_empty() const { return fs::is_empty(staging); }
  bool installed() const { return fs::exists(marker); }

  // Serves `installer` and its signed index for `version` on both sources; `reply` shapes the
  // installer's answers (speed test and download alike).
  void publish(const std::string& version, const std::string& installer,
               std::function<ScriptedReply(const testing::RecordedRequest&, bool mirror)> reply = {}) {
    std::string index = release.index_for(version, installer);
    std::string file = installer_file_name(version);
    release.server().on("GET", SignedRelease::release_path(version, index_file_name(version)),
                        [index](const auto&) { return ScriptedReply::json(200, index); });
    for (bool mirror : {false, true}) {
      std::string path = mirror ? SignedRelease::mirror_path(file) : SignedRelease::release_path(version, file);
      release.server().on("GET", path, [installer, reply, mirror](const testing::RecordedRequest& r) {
        return reply ? reply(r, mirror) : ScriptedReply::file(installer);
      });
    }
  }
  std::string script(int code = 0) const { return SignedRelease::installer_script(marker, code); }
};

// Padded to `size` bytes with a shell comment.
std::string padded(std::string script, std::size_t size) {
  script += "#";
  script.resize(size, 'x');
  return script;
}

TEST_F(UpdateServiceTest, DownloadsVerifiesAndLaunchesFromTheFirstSource) {
  publish("2.0.0", script());
  Outcome run = install("2.0.0");
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_TRUE(installed());
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.front(), (Event{"speed_test", 0}));
  EXPECT_EQ(run.events.back(), (Event{"launching", 100}));
  // Both sources are timed with a short range request; equal-footed sources keep the first.
  for (const auto& r : release.server().requests()) EXPECT_FALSE(r.header("Accept-Encoding")) << r.target;
  // The installer ran from a private folder of its own, which stays for it.
  int folders = 0;
  for (const auto& e : fs::directory_iterator(staging)) {
    ++folders;
    struct stat st {};
    ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(e.path() / installer_file_name("2.0.0")));
  }
  EXPECT_EQ(folders, 1);
}

TEST_F(UpdateServiceTest, SourceChoiceFollowsTheSpeedTest) {
  struct Case {
    const char* name;
    std::function<ScriptedReply(const testing::RecordedRequest&, bool mirror, const std::string& bytes)> reply;
    const char* expected_source;  // "release" or "mirror"
  };
  const std::vector<Case> cases = {
      {"both fail: first source",
       [](const auto& r, bool, const std::string& bytes) {
         return r.header("Range") ? ScriptedReply::text(503, "busy") : ScriptedReply::file(bytes);
       },
       "release"},
      {"mirror faster",
       [](const auto& r, bool mirror, const std::string& bytes) {
         auto reply = ScriptedReply::file(bytes);
         if (r.header("Range") && !mirror) reply.delay = std::chrono::milliseconds(400);
         return reply;
       },
       "mirror"},
      {"206 qualifies",
       [](const auto& r, bool mirror, const std::string& bytes) {
         if (mirror && r.header("Range")) return ScriptedReply::text(404, "gone");
         return ScriptedReply::file(bytes);  // answers a range with 206
       },
       "release"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignedRelease own(home.path() / c.name);
    std::string bytes = script();
    std::string index = own.index_for("2.0.0", bytes);
    std::string file = installer_file_name("2.0.0");
    own.server().on("GET", SignedRelease::release_path("2.0.0", index_file_name("2.0.0")),
                    [index](const auto&) { return ScriptedReply::json(200, index); });
    for (bool mirror : {false, true})
      own.server().on("GET", mirror ? SignedRelease::mirror_path(file) : SignedRelease::release_path("2.0.0", file),
                      [&, mirror, bytes](const testing::RecordedRequest& r) { return c.reply(r, mirror, bytes); });
    fs::remove(marker);
    Outcome run = install("2.0.0", own.sources(staging));
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_TRUE(installed());
    std::vector<std::string> got;
    for (const auto& r : own.server().requests())
      if (!r.header("Range") && r.path().ends_with(".exe")) got.push_back(r.path());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].starts_with("/download/downloads/") ? "mirror" : "release", std::string(c.expected_source));
  }
}

TEST(UpdateSourcePick, FastestWinsEarlierOnTiesFirstWhenNone) {
  using D = std::chrono::steady_clock::duration;
  using ms = std::chrono::milliseconds;
  struct Case {
    std::vector<std::optional<D>> times;
    std::size_t pick;
  };
  const Case cases[] = {
      {{std::nullopt, std::nullopt}, 0},
      {{D(ms(50)), D(ms(20))}, 1},
      {{D(ms(20)), D(ms(20))}, 0},
      {{D(ms(20)), D(ms(50))}, 0},
      {{std::nullopt, D(ms(900))}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_source(c.times), c.pick);
}

TEST_F(UpdateServiceTest, OneByteChunksReportEachPercentOnce) {
  std::string bytes = padded(script(), 200);
  publish("2.0.0", bytes, [bytes](const auto& r, bool) {
    if (r.header("Range")) return ScriptedReply::file(bytes);
    std::vector<std::string> chunks;
    for (char c : bytes) chunks.emplace_back(1, c);
    ScriptedReply reply;
    reply.stream = true;  // chunked: no announced length
    reply.chunks = std::move(chunks);
    return reply;
  });
  Outcome run = install("2.0.0");
  ASSERT_TRUE(run.result) << run.result.error();
  std::vector<Event> expected = {{"speed_test", 0}};
  for (int p = 1; p <= 100; ++p) expected.push_back({"downloading", p});
  expected.push_back({"launching", 100});
  EXPECT_EQ(run.events, expected);
  EXPECT_TRUE(installed());
}

TEST_F(UpdateServiceTest, RefusedDownloadsLeaveNothingAndRunNothing) {
  struct Case {
    const char* name;
    std::string version;  // requested
    std::function<void(UpdateServiceTest&)> serve;
    std::string error;
  };
  const std::string v = "2.0.0";
  const std::vector<Case> cases = {
      {"404", v,
       [](UpdateServiceTest& t) {
         t.publish("2.0.0", t.script(), [](const auto&, bool) { return ScriptedReply::text(404, "no"); });
       },
       "download returned HTTP 404 Not Found"},
      {"999 of 1000 bytes", v,
       [](UpdateServiceTest& t) {
         std::string bytes = padded(t.script(), 1000);
         t.publish("2.0.0", bytes, [bytes](const auto& r, bool) {
           return r.header("Range") ? ScriptedReply::file(bytes) : ScriptedReply::cut(bytes, 999);
         });
       },
       "incomplete download: 999 of 1000 bytes"},
      {"wrong hash", v,
       [](UpdateServiceTest& t) {
         std::string bytes = t.script();
         std::string tampered = bytes;
         tampered[tampered.size() - 2] = '7';  // "exit 7"
         t.publish("2.0.0", bytes, [tampered](const auto&, bool) { return ScriptedReply::file(tampered); });
       },
       "update verification failed: SHA-256 mismatch"},
      {"longer than signed", v,
       [](UpdateServiceTest& t) {
         std::string bytes = t.script();
         t.publish("2.0.0", bytes, [bytes](const auto&, bool) {
           ScriptedReply reply;
           reply.stream = true;
           reply.chunks = {bytes, "# more"};
           return reply;
         });
       },
       ""},  // checked below by prefix
      {"bad signature", v,
       [](UpdateServiceTest& t) {
         std::string bytes = t.script();
         std::string index = t.release.index_for("2.0.0", bytes);
         auto at = index.find("\"signature\":\"") + 13;
         index[at] = index[at] == '0' ? '1' : '0';
         t.release.server().on("GET", SignedRelease::release_path("2.0.0", index_file_name("2.0.0")),
                               [index](const auto&) { return ScriptedReply::json(200, index); });
         t.publish("2.0.0", bytes);
       },
       "update verification failed: bad signature"},
      {"index of another version", v,
       [](UpdateServiceTest& t) {
         std::string bytes = t.script();
         std::string index = t.release.index_for("2.0.1", bytes);
         t.release.server().on("GET", SignedRelease::release_path("2.0.0", index_file_name("2.0.0")),
                               [index](const auto&) { return ScriptedReply::json(200, index); });
         t.publish("2.0.0", bytes);
       },
       "update verification failed: the index is signed for version 2.0.1"},
      {"downgrade", "0.9.0", [](UpdateServiceTest& t) { t.publish("0.9.0", t.script()); },
       "update verification failed: 0.9.0 is not newer than 1.0.0"},
      {"same version", "1.0.0", [](UpdateServiceTest& t) { t.publish("1.0.0", t.script()); },
       "update verification failed: 1.0.0 is not newer than 1.0.0"},
      {"path in the version", "../x", [](UpdateServiceTest&) {}, "invalid update version"},
      {"https to http redirect", v,
       [](UpdateServiceTest& t) {
         std::string plain = "http://127.0.0.1:" + std::to_string(t.release.server().port()) + "/x.exe";
         t.publish("2.0.0", t.script(), [plain](const auto&, bool) {
           return ScriptedReply::text(302, "").with_header("Location", plain);
         });
       },
       ""},  // curl's own text; checked below
      {"installer exits 1 at once", v, [](UpdateServiceTest& t) { t.publish("2.0.0", "#!/bin/sh\nexit 1\n"); },
       "failed to launch installer: the installer exited with code 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case: routes cannot be taken back.
    SignedRelease fresh(home.path() / (std::string("r-") + c.name));
    std::swap(release, fresh);
    c.serve(*this);
    Outcome run = install(c.version);
    ASSERT_FALSE(run.result) << "succeeded";
    if (!c.error.empty()) {
      EXPECT_EQ(run.result.error(), c.error);
    }
    if (std::string(c.name) == "longer than signed") {
      EXPECT_TRUE(run.result.error().starts_with("update verification failed: the download exceeds")) << run.result.error();
    }
    if (std::string(c.name) == "https to http redirect") {
      EXPECT_FALSE(run.result.error().starts_with("update verification")) << run.result.error();
      EXPECT_EQ(release.server().request_count(), 4u);  // index, two timings, the download; never the http URL
    }
    if (std::string(c.name) == "path in the version") {
      EXPECT_EQ(release.server().request_count(), 0u);
    }
    if (std::string(c.name) != "installer exits 1 at once") {
      EXPECT_FALSE(installed());
    }
    EXPECT_TRUE(staging_empty());
    for (const auto& e : run.events) EXPECT_NE(e.status, "failed");
    std::swap(release, fresh);
  }
}

TEST_F(UpdateServiceTest, SecondCallWhileOneRunsIsRefused) {
  std::string bytes = script();
  std::string index = release.index_for("2.0.0", bytes);
  release.server().on("GET", SignedRelease::release_path("2.0.0", index_file_name("2.0.0")), [index](const auto&) {
    auto reply = ScriptedReply::json(200, index);
    reply.delay = std::chrono::milliseconds(500);
    return reply;
  });
  publish("2.0.0", bytes);
  UpdateService service(release.sources(staging));
  auto first = std::async(std::launch::async, [&] { return service.download_and_install("2.0.0", {}); });
  ASSERT_TRUE(release.server().wait_for_requests(1));
  auto second = service.download_and_install("2.0.0", {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "an update is already running");
  auto done = first.get();
  EXPECT_TRUE(done) << done.error();
  // Once it is over, the service takes the next call.
  auto third = service.download_and_install("2.0.0", {});
  if (!third) {
    EXPECT_NE(third.error(), "an update is already running");
  }
}

TEST(UpdateVersion, AcceptsOnlyPlainVersionTexts) {
  for (const char* good : {"2.0.0", "5.3.8-beta+1", "v2.0.0", "a"}) EXPECT_TRUE(is_valid_update_version(good)) << good;
  for (const char* bad : {"", "../x", "1..2", "2.0.0/x", "2.0.0 ", "123456789012345678901234567890123", "2.0%2e0"})
    EXPECT_FALSE(is_valid_update_version(bad)) << bad;
}

}  // namespace
}  // namespace vantreel::services::update
