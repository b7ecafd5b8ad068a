#include "services/news/pulse.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "services/news/pulse_archive.hpp"
#include "support/file_bytes.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/posix_env.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::news {
namespace {

namespace fs = std::filesystem;
using records::NewsItem;
using vantreel::testing::read_all;
using vantreel::testing::write_all;

// The machine's time zone for one test.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// 2025-06-10T12:00:00Z
constexpr std::int64_t kNow = 1'749'556'800;
const auto kNowTime = std::chrono::system_clock::time_point(std::chrono::seconds(kNow));

NewsItem item(std::string url, std::optional<std::string> published = std::nullopt) {
  NewsItem i;
  i.id = "id-" + url;
  i.source = "src";
  i.title = "title " + url;
  i.url = std::move(url);
  i.published_at = std::move(published);
  return i;
}

std::vector<std::string> urls(const std::vector<NewsItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.url);
  return out;
}

TEST(Rfc3339, AcceptsOnlyWholeDateTimes) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"2025-06-07T23:30:00Z", 1749339000},
      {"2025-06-07t23:30:00.123456z", 1749339000},
      {"2025-06-07 23:30:00+08:00", 1749310200},
      {"2025-06-07T23:30:00-01:30", 1749344400},
      {"1969-12-31T23:59:59Z", -1},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2016-12-31T23:59:60Z", 1483228799},  // a leap second
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-06-07T24:00:00Z", std::nullopt},
      {"2025-06-07T23:30:00", std::nullopt},
      {"2025-06-07T23:30Z", std::nullopt},
      {"2025-06-07 10:00", std::nullopt},
      {"2025-06-07T23:30:00.Z", std::nullopt},
      {"2025-06-07T23:30:00+24:00", std::nullopt},
      {"2025-06-07T23:30:00Zx", std::nullopt},
      {"June 7", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rfc3339_seconds(c.text), c.want);
  }
}

TEST(ItemTime, FuturePublicationFallsBackToTheSeenTimes) {
  const std::int64_t limit = kNow + 300;
  NewsItem ahead = item("a", "2025-06-10T13:00:00Z");
  EXPECT_EQ(pulse_item_time(ahead, limit), "2025-06-10T13:00:00Z");  // nothing to fall back on
  ahead.last_seen_at = "2025-06-09T00:00:00Z";
  EXPECT_EQ(pulse_item_time(ahead, limit), "2025-06-09T00:00:00Z");
  ahead.first_seen_at = "2025-06-08T00:00:00Z";
  EXPECT_EQ(pulse_item_time(ahead, limit), "2025-06-08T00:00:00Z");
  EXPECT_EQ(pulse_item_time(item("b", "2025-06-10T12:05:00Z"), limit), "2025-06-10T12:05:00Z");  // exactly the limit
  EXPECT_EQ(pulse_item_time(item("c", "June 7"), limit), "June 7");
  EXPECT_EQ(pulse_item_time(item("d", ""), limit), "");
  EXPECT_EQ(pulse_item_time(item("e"), limit), "");
}

TEST(BucketDate, LocalDatesWithFallbacks) {
  VANTREEL_SKIP_ON_WINDOWS("the cases set POSIX TZ rules, which the Windows C run time does not read");
  ScopedTz tz("Asia/Shanghai");
  const std::int64_t limit = kNow + 300;
  const std::string today = "2025-06-10";
  NewsItem seen_only = item("s");
  seen_only.first_seen_at = "";
  seen_only.last_seen_at = "2025-06-01T20:00:00Z";
  struct Case {
    const char* what;
    NewsItem it;
    std::string want;
  } cases[] = {
      {"UTC+8 moves a late UTC time to the next day", item("a", "2025-06-07T23:30:00Z"), "2025-06-08"},
      {"date and time without seconds or offset", item("b", "2025-06-07 10:00"), "2025-06-07"},
      {"not a date at all", item("c", "June 7"), today},
      {"no times", item("d"), today},
      {"only last_seen_at", seen_only, "2025-06-02"},
      {"three days ahead without seen times", item("e", "2025-06-13T12:00:00Z"), "2025-06-13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pulse_bucket_date(c.it, limit, today), c.want);
  }
}

class Archive : public ::testing::Test {
 protected:
  Result<std::uint64_t> save(const std::vector<NewsItem>& items, std::string lang = "zh") {
    return pulse_save(home.data_dir(), lang, items, kNowTime);
  }
  std::vector<NewsItem> load(std::string lang = "zh") { return pulse_load_all(home.data_dir(), lang, kNowTime); }
  records::DayFile bucket(const std::string& date, const std::string& lang = "zh") {
    auto r = records::read_day_file(read_all(*pulse_bucket_path(home.data_dir(), date, lang)));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : records::DayFile{};
  }
  ScopedTz tz{"UTC"};
  vantreel::testing::TempHome home;
};

TEST_F(Archive, EmptySaveTouchesNothing) {
  auto saved = save({});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, 0u);
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST_F(Archive, MergesByUrlAndReplacesItemsWhole) {
  NewsItem first = item("u", "2025-06-07T10:00:00Z");
  first.title_en = "English";
  NewsItem second = first;
  second.id = "other-id";
  second.title_en.reset();
  second.title = "changed";
  auto saved = save({first, second});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, 1u);
  EXPECT_EQ(bucket("2025-06-07").items, std::vector<NewsItem>{second});
  EXPECT_EQ(bucket("2025-06-07").item_count, 1u);

  std::vector<NewsItem> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(item("t" + std::to_string(i), "2025-06-07T0" + std::to_string(i) + ":00:00Z"));
  ASSERT_TRUE(save(ten));
  auto eleven = save({item("new", "2025-06-07T23:00:00Z")});
  ASSERT_TRUE(eleven);
  EXPECT_EQ(*eleven, 12u);  // ten, the earlier "u" and the new one
  EXPECT_EQ(bucket("2025-06-07").items.front().url, "new");
}

TEST_F(Archive, AFileUnderTwoDaysIsLoadedOnceFromTheNewerBucket) {
  NewsItem early = item("same", "2025-06-05T10:00:00Z");
  ASSERT_TRUE(save({early}));
  NewsItem later = item("same", "2025-06-06T10:00:00Z");
  later.title = "newer copy";
  ASSERT_TRUE(save({later, item("x", "2025-06-05T09:00:00Z")}));
  auto loaded = load();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].title, "newer copy");
  EXPECT_EQ(loaded[1].url, "x");
}

TEST_F(Archive, LoadSortsByTimeTextNotByInstant) {
  NewsItem plus8 = item("a", "2025-06-07T10:00:00+08:00");  // 02:00Z, the earlier instant
  NewsItem utc = item("b", "2025-06-07T05:00:00Z");
  NewsItem none = item("c");
  NewsItem seen = item("d");
  seen.last_seen_at = "2025-06-07T23:00:00Z";  // filed by it, but sorts with an empty time text
  ASSERT_TRUE(save({none, utc, seen, plus8}));
  // The two without a time text keep the bucket order: today's bucket before 2025-06-07's.
  EXPECT_EQ(urls(load()), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(Archive, FutureBucketsWaitUntilTheDayBefore) {
  NewsItem ahead = item("ahead", "2025-06-13T12:00:00Z");
  NewsItem one_hour = item("hour", "2025-06-10T13:00:00Z");
  one_hour.first_seen_at = "2025-06-09T08:00:00Z";
  ASSERT_TRUE(save({ahead, one_hour}));
  EXPECT_TRUE(fs::exists(*pulse_bucket_path(home.data_dir(), "2025-06-13", "zh")));
  EXPECT_EQ(urls(bucket("2025-06-09").items), std::vector<std::string>{"hour"});
  EXPECT_EQ(urls(load()), std::vector<std::string>{"hour"});
  auto two_days_on = kNowTime + std::chrono::hours(48);
  EXPECT_EQ(urls(pulse_load_all(home.data_dir(), "zh", two_days_on)), (std::vector<std::string>{"ahead", "hour"}));
  auto dates = pulse_list_dates(home.data_dir(), "zh");
  EXPECT_EQ(dates, (std::vector<std::pair<std::string, std::uint64_t>>{{"2025-06-13", 1}, {"2025-06-09", 1}}));
}

TEST_F(Archive, AnUnreadableBucketIsMovedAsideBeforeItIsReplaced) {
  const fs::path path = *pulse_bucket_path(home.data_dir(), "2025-06-07", "zh");
  write_all(path, "not json");
  vantreel::testing::LogCapture log;
  EXPECT_TRUE(load().empty());
  EXPECT_TRUE(pulse_list_dates(home.data_dir(), "zh").empty());
  ASSERT_EQ(log.messages().size(), 1u);  // the load logs the parse error; the listing says nothing
  EXPECT_EQ(log.messages()[0].rfind("[PulseArchive] " + path.string() + " parse error: ", 0), 0u);

  auto saved = save({item("n", "2025-06-07T10:00:00Z")});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, 1u);
  const fs::path aside = path.string() + ".bad-" + std::to_string(kNow);
  EXPECT_EQ(read_all(aside), "not json");
  EXPECT_EQ(urls(bucket("2025-06-07").items), std::vector<std::string>{"n"});
  auto messages = log.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].rfind("[PulseArchive] " + path.string() + " parse error: ", 0), 0u);
  EXPECT_EQ(messages[2], "[PulseArchive] moved unreadable bucket " + path.string() + " aside to " + aside.string());

  write_all(path, "{\"x\":\"\xff\"}");
  ASSERT_TRUE(save({item("m", "2025-06-07T11:00:00Z")}));
  EXPECT_EQ(log.messages()[3].rfind("[PulseArchive] " + path.string() + " read error: ", 0), 0u);
  // Moved aside in the same second: the first copy stays.
  EXPECT_EQ(read_all(aside), "not json");
  EXPECT_EQ(read_all(aside.string() + "-1"), "{\"x\":\"\xff\"}");
}

TEST_F(Archive, ListingNeedsOnlyAReadableCount) {
  write_all(*pulse_bucket_path(home.data_dir(), "2025-06-07", "zh"),
            R"({"item_count":12,"items":[{"id":"1","source":"s","title":"t"}],"date":"x","lang":"zh"})");
  write_all(*pulse_bucket_path(home.data_dir(), "2025-06-08", "zh"), R"({"date":"2025-06-08","lang":"zh","items":[]})");
  EXPECT_EQ(pulse_list_dates(home.data_dir(), "zh"),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"2025-06-08", 0}, {"2025-06-07", 12}}));
}

TEST_F(Archive, AnInvalidLanguageWritesNothingAndWarnsPerDay) {
  vantreel::testing::LogCapture log;
  auto saved = save({item("a", "2025-06-07T10:00:00Z"), item("b", "2025-06-08T10:00:00Z"), item("c", "2025-06-07T11:00:00Z")},
                    "zh-Hans");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, 0u);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"[PulseArchive] skipping malformed bucket: 2025-06-07",
                                                      "[PulseArchive] skipping malformed bucket: 2025-06-08"}));
  EXPECT_FALSE(fs::exists(home.data_dir()));
  EXPECT_TRUE(load("zh-Hans").empty());
}

TEST_F(Archive, AFailedWriteRejectsTheCall) {
  write_all(pulse_dir(home.data_dir()) / "2025", "a file where the year folder goes");
  auto saved = save({item("a", "2025-06-07T10:00:00Z")});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().rfind("mkdir failed: ", 0), 0u) << saved.error();
}

}  // namespace
}  // namespace vantreel::services::news
