#include "services/usage/heatmap.hpp"

#include "records/local_model_settings.hpp"

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "services/usage/session_listing.hpp"
#include "services/usage/store_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::usage {
namespace {

namespace fs = std::filesystem;
using vantreel::testing::FixtureDb;
using vantreel::testing::read_all;
using vantreel::testing::write_all;
using vantreel::testing::write_file_at;

constexpr std::int64_t kNow = 1'750'000'000;
const auto kNowTime = std::chrono::system_clock::time_point(std::chrono::seconds(kNow));

#ifndef _WIN32
// Counts events on the files of the watched folders while it lives.
class OpenWatch {
 public:
  OpenWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() { ::close(fd_); }
  void watch(const fs::path& dir, std::uint32_t mask = IN_OPEN) { ASSERT_GE(inotify_add_watch(fd_, dir.c_str(), mask), 0); }
  int events() {
    alignas(struct inotify_event) char buf[65536];
    int n = 0;
    for (;;) {
      ssize_t len = ::read(fd_, buf, sizeof buf);
      if (len <= 0) return n;
      for (char* p = buf; p < buf + len;) {
        auto* e = reinterpret_cast<struct inotify_event*>(p);
        if (!(e->mask & IN_ISDIR)) ++n;
        p += sizeof(struct inotify_event) + e->len;
      }
    }
  }

 private:
  int fd_;
};
#endif

class Heatmap : public ::testing::Test {
 protected:
  StoreRoots roots() const { return {.home = home.path(), .local_app_data = home.path() / ".local/share"}; }
  std::vector<HeatmapPoint> run(std::chrono::system_clock::time_point now = kNowTime) {
    return compute_heatmap(roots(), home.data_dir(), now);
  }
  fs::path cache() const { return heatmap_cache_path(home.data_dir()); }
  fs::path claude(const std::string& rel) const { return home.path() / ".claude/projects" / rel; }
  fs::path codex(const std::string& rel) const { return home.path() / ".codex/sessions" / rel; }
  vantreel::testing::TempHome home;
};

TEST(LineCount, CountsLinesHoldingAnyByteButBlankOnes) {
  vantreel::testing::TempHome home;
  struct Case {
    std::string bytes;
    std::uint32_t want;
  } cases[] = {
      {"a\n\n  \r\nb\n", 2}, {"a\nb", 2},    {"\v\n", 1},     {"", 0},       {" \t\r\f\n\n", 0},
      {"\x80\n", 1},         {std::string("\0\n", 2), 1},     {"x", 1},        {"\n\n\nx\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    write_all(home.path() / "f.jsonl", c.bytes);
    EXPECT_EQ(count_nonblank_lines(home.path() / "f.jsonl"), c.want);
  }
  EXPECT_EQ(count_nonblank_lines(home.path() / "missing.jsonl"), 0u);
}

// Counted in pieces, a file gives the one-pass count wherever the cuts fall (inside a line,
// between a line's blanks and its first other byte, on a line feed).
TEST(LineCount, PiecesCountAsOnePassWhereverTheyAreCut) {
  vantreel::testing::TempHome home;
  const fs::path p = home.path() / "f.jsonl";
  for (std::string bytes : {std::string("a\n\n  \r\nb\n  x  \n\n\n{\"k\":1}\n \t\n z"), std::string("   \n   \n   "),
                            std::string("long line without a line feed in it at all"), std::string("\n\n\nx\n\n\n")}) {
    SCOPED_TRACE(::testing::PrintToString(bytes));
    write_all(p, bytes);
    const std::uint32_t whole = count_nonblank_lines(p, 0);
    for (std::uint64_t piece = 1; piece <= bytes.size(); ++piece) {
      SCOPED_TRACE(piece);
      ASSERT_EQ(count_nonblank_lines(p, piece), whole);
    }
  }
}

TEST(LineCount, ReadsOnlyTheFirst32MiBOfASparse40MiBFile) {
  vantreel::testing::TempHome home;
  const fs::path p = home.path() / "big.jsonl";
  // Zeros up to the cap (one line: NUL is not blank), a line feed as the cap's last byte, then
  // three lines beyond it.
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.seekp(static_cast<std::streamoff>(kSessionFileByteCap - 1));
    out.write("\na\nb\nc\n", 7);
    ASSERT_TRUE(out);
  }
  vantreel::testing::set_file_size(p, 40 << 20);
  EXPECT_EQ(count_nonblank_lines(p), 1u);
  // The session list's read of the whole file counts the same for the heatmap.
  EXPECT_EQ(read_native_session_file(Family::Claude, {p, {}, Family::Claude}).nonblank_lines, 1u);
}

TEST_F(Heatmap, PointsPerFileInWalkOrderThenTheDatabases) {
  VANTREEL_SKIP_ON_WINDOWS("the expected paths are written with \"/\" joins");
  write_file_at(claude("p/a.jsonl"), "1\n2\n3\n", kNow - 100);
  write_file_at(codex("2025/06/07/r.jsonl"), "1\n2\n", kNow - 100);  // the same second: two points
  write_file_at(claude("p/blank.jsonl"), " \n\n", kNow - 50);         // no point, but cached as 0
  {
    FixtureDb oc(home.path() / ".local/share/opencode/opencode.db");
    create_opencode_schema(oc);
    std::string ms = std::to_string((kNow - 10) * 1000 + 999);
    oc.exec("INSERT INTO session VALUES ('s1', 't', '/w', " + ms + ", NULL), ('s-empty', 't', '/w', " + ms +
            ", NULL), ('s-arch', 't', '/w', " + ms + ", 5), ('s-old', 't', '/w', 1000, NULL);"
            "INSERT INTO message VALUES ('m1', 's1'), ('m2', 's1'), ('m3', 's-arch'), ('m4', 's-old');");
    FixtureDb mimo(home.path() / ".local/share/mimocode/mimocode.db");
    create_opencode_schema(mimo);
    mimo.exec("INSERT INTO session VALUES ('m', 't', '/w', " + std::to_string(kNow * 1000) + ", NULL);"
              "INSERT INTO message VALUES ('x', 'm');");
    FixtureDb hermes(home.path() / ".local/share/hermes/state.db");
    create_hermes_schema(hermes);
    hermes.exec("INSERT INTO sessions VALUES ('h1', 't', '/w', " + std::to_string(kNow - 5) + ".9, 4, 0),"
                "('h-null', 't', '/w', " + std::to_string(kNow) + ", NULL, 0), ('h-arch', 't', '/w', " +
                std::to_string(kNow) + ", 3, 1), ('h-old', 't', '/w', 5, 3, 0);");
  }
  std::vector<HeatmapPoint> want{{kNow - 100, 3}, {kNow - 100, 2}, {kNow - 10, 2}, {kNow, 1}, {kNow - 5, 4}};
  EXPECT_EQ(run(), want);
  auto cached = nlohmann::json::parse(read_all(cache()));
  EXPECT_EQ(cached.size(), 3u);
  EXPECT_EQ(cached[claude("p/blank.jsonl").string()], nlohmann::json({{"mtime", kNow - 50}, {"count", 0}}));
  EXPECT_EQ(read_all(cache()).find_first_of(" \n"), std::string::npos);  // compact
}

TEST_F(Heatmap, TheWindowEndsExactlyTwoHundredTenDaysAgo) {
  VANTREEL_SKIP_ON_WINDOWS("the expected paths are written with \"/\" joins");
  const std::int64_t cutoff = kNow - kHeatmapWindowSeconds;
  write_file_at(claude("p/edge.jsonl"), "x\n", cutoff);
  write_file_at(claude("p/old.jsonl"), "x\n", cutoff - 1);
  records::CachedCountMap seeded{{claude("p/old.jsonl").string(), {cutoff - 1, 1}}};
  write_all(cache(), records::write_cached_count_map(seeded));

  EXPECT_EQ(run(), (std::vector<HeatmapPoint>{{cutoff, 1}}));
  auto map = records::read_cached_count_map(read_all(cache()));
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (records::CachedCountMap{{claude("p/edge.jsonl").string(), {cutoff, 1}}}));
}

TEST_F(Heatmap, ASecondCallOpensNoSessionFileAndWritesNoCache) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only fixture: inotify counts the opened files";
#else
  write_file_at(claude("p/a.jsonl"), "x\ny\n", kNow - 10);
  write_file_at(codex("2025/06/07/r.jsonl"), "x\n", kNow - 20);
  const auto first = run();
  ASSERT_EQ(first.size(), 2u);
  struct stat before;
  ASSERT_EQ(::stat(cache().c_str(), &before), 0);

  OpenWatch watch;
  watch.watch(claude("p"));
  watch.watch(codex("2025/06/07"));
  watch.watch(cache().parent_path(), IN_CREATE | IN_MODIFY | IN_MOVED_TO);  // the cache is read, not written
  EXPECT_EQ(run(), first);
  EXPECT_EQ(watch.events(), 0);
  struct stat after;
  ASSERT_EQ(::stat(cache().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // Rewritten within the same second: the cached count stands.
  write_file_at(claude("p/a.jsonl"), "x\ny\nz\n", kNow - 10);
  EXPECT_EQ(run(), first);
  // A new modification time is counted again.
  write_file_at(claude("p/a.jsonl"), "x\ny\nz\n", kNow - 9);
  EXPECT_EQ(run()[0], (HeatmapPoint{kNow - 9, 3}));
#endif
}

// The career page asks for the heatmap and the session list side by side on a cold load; each
// session file of the family the list shows is read once for both, whichever asks first. A file
// written between the two reads is read again, and the answer is the file as it now stands.
TEST_F(Heatmap, TheHeatmapAndTheSessionListReadEachFileOnceBetweenThem) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only fixture: inotify counts the opened files";
#else
  const std::string user = R"({"sessionId":"s","message":{"role":"user","content":"hello"}})";
  const std::string assistant = R"({"message":{"role":"assistant","content":"ok"}})";
  struct Case {
    const char* what;
    bool heatmap_first;
    bool written_between;
    int opens;             // of the file, by the two readers
    std::uint32_t lines;   // the heatmap's count
    std::uint32_t turns;   // the list's
  } cases[] = {
      {"the list first", false, false, 1, 2, 1},
      {"the heatmap first", true, false, 1, 2, 1},
      {"the list first, a line added after its read", false, true, 2, 3, 1},
      {"the heatmap first, a line added after its read", true, true, 2, 2, 2},
  };
  note_listed_family(Family::Claude);  // the list shows Claude Code
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = claude("p" + std::to_string(round++) + "/a.jsonl");
    write_file_at(file, user + "\n" + assistant + "\n", kNow - 10);
    fs::remove(cache());
    OpenWatch watch;
    watch.watch(file.parent_path());
    std::vector<HeatmapPoint> points;
    std::vector<CareerSession> listed;
    std::function<void()> heatmap = [&] { points = run(); };
    std::function<void()> list = [&] { listed = list_family_sessions(Family::Claude, 0, 30, roots()); };
    (c.heatmap_first ? heatmap : list)();
    int opens = watch.events();
    if (c.written_between) {
      write_file_at(file, user + "\n" + assistant + "\n" + user + "\n", kNow - 9);
      watch.events();  // the write's own
    }
    (c.heatmap_first ? list : heatmap)();
    opens += watch.events();
    EXPECT_EQ(opens, c.opens);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].count, c.lines);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].turn_count, c.turns);
    fs::remove(file);
  }
#endif
}

TEST_F(Heatmap, AnUnusableCacheIsCountedOverAndReplacedOnlyWhenSomethingWasCounted) {
  write_all(cache(), "not json");
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(read_all(cache()), "not json");  // nothing counted, nothing written

  write_file_at(codex("x.jsonl"), "a\n", kNow);
  EXPECT_EQ(run(), (std::vector<HeatmapPoint>{{kNow, 1}}));
  EXPECT_TRUE(records::read_cached_count_map(read_all(cache())));
  // No temporary file is left beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(cache().parent_path())) ++files;
  EXPECT_EQ(files, 1u);

  fs::remove(codex("x.jsonl"));
  EXPECT_TRUE(run().empty());
  EXPECT_EQ(read_all(cache()), "{}");
}

TEST_F(Heatmap, AFailedCacheWriteStillAnswersInFull) {
  write_all(home.data_dir() / "cache", "a file where the cache folder goes");
  write_file_at(codex("x.jsonl"), "a\nb\n", kNow);
  vantreel::testing::LogCapture log;
  EXPECT_EQ(run(), (std::vector<HeatmapPoint>{{kNow, 2}}));
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].rfind("[AiCareer] heatmap cache write failed (non-fatal): ", 0), 0u) << log.messages()[0];
}

TEST_F(Heatmap, NoHomeFolderGivesNothingAndWritesNoCache) {
  write_file_at(codex("x.jsonl"), "a\n", kNow);
  StoreRoots none{.home = std::nullopt, .local_app_data = home.path() / ".local/share"};
  EXPECT_TRUE(compute_heatmap(none, home.data_dir(), kNowTime).empty());
  EXPECT_FALSE(fs::exists(cache()));
}

TEST(HeatmapJson, PointsAreObjectsWithTsThenCount) {
  EXPECT_EQ(write_heatmap_points({{-5, 1}, {1700000000, 4294967295u}}),
            R"([{"ts":-5,"count":1},{"ts":1700000000,"count":4294967295}])");
  EXPECT_EQ(write_heatmap_points({}), "[]");
}

}  // namespace
}  // namespace vantreel::services::usage
