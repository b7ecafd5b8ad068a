#include "services/news/pulse_archive.hpp"

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::news {
namespace {

namespace fs = std::filesystem;
using vantreel::testing::read_all;
using vantreel::testing::write_all;

TEST(BucketPath, FromTheFirstTenBytesOfTheDateAndALetterLanguage) {
  const fs::path d = "/data";
  struct Case {
    std::string date, lang;
    std::optional<fs::path> want;
  } cases[] = {
      {"2025-06-07", "zh", d / "pulse/2025/06/07_zh.json"},
      {"2025-06-07T08:00:00Z", "zh", d / "pulse/2025/06/07_zh.json"},
      {"2025-13-45", "en", d / "pulse/2025/13/45_en.json"},  // month and day are not range-checked
      {"2025-06-07", "", d / "pulse/2025/06/07_.json"},
      {"2025-06-07", "ZH", d / "pulse/2025/06/07_ZH.json"},
      {"2025/06/07", "zh", std::nullopt},
      {"20250607xx", "zh", std::nullopt},
      {"2025-06-0", "zh", std::nullopt},
      {"2025-06-07", "zh-Hans", std::nullopt},
      {"2025-06-07", "zh_1", std::nullopt},
      {"2025-06-07", "../x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date + " " + c.lang);
    EXPECT_EQ(pulse_bucket_path(d, c.date, c.lang), c.want);
  }
}

TEST(BucketListing, FindsOnlyWellNamedBucketsOfTheLanguageNewestFirst) {
  vantreel::testing::TempHome home;
  const fs::path root = pulse_dir(home.data_dir());
  EXPECT_TRUE(list_pulse_buckets(home.data_dir(), "zh").empty());  // no archive yet
  for (const char* f : {"2025/06/07_zh.json", "2025/06/08_zh.json", "2024/12/31_zh.json", "2025/06/07_en.json",
                        "2025/06/7_zh.json", "2025/06/007_zh.json", "2025/06/07_ZH.json", "2025x/06/01_zh.json",
                        "2025/6/01_zh.json", "2025/06/09_zh.json.tmp", "2025/06/09_.json"}) {
    write_all(root / f, "{}");
  }
  write_all(root / "2023", "a file where a year folder would be");
  EXPECT_EQ(list_pulse_buckets(home.data_dir(), "zh"),
            (std::vector<std::string>{"2025-06-08", "2025-06-07", "2024-12-31"}));
  EXPECT_EQ(list_pulse_buckets(home.data_dir(), ""), (std::vector<std::string>{"2025-06-09"}));
}

TEST(BucketWrite, ReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  vantreel::testing::TempHome home;
  auto path = *pulse_bucket_path(home.data_dir(), "2025-06-07", "en");
  records::NewsItem item{.id = "1", .source = "s", .title = "t", .url = "u"};
  ASSERT_TRUE(write_bucket(path, "2025-06-07", "en", {item, item}));
  EXPECT_EQ(read_all(path),
            R"({"schema":1,"date":"2025-06-07","lang":"en","item_count":2,"items":[)"
            R"({"id":"1","source":"s","title":"t","url":"u","published_at":null},)"
            R"({"id":"1","source":"s","title":"t","url":"u","published_at":null}]})");
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));

  // A folder in the way of the final name: the rename fails and the temporary file goes.
  auto blocked = *pulse_bucket_path(home.data_dir(), "2025-06-08", "en");
  fs::create_directories(blocked / "inside");
  auto failed = write_bucket(blocked, "2025-06-08", "en", {item});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().rfind("rename: ", 0), 0u) << failed.error();
  EXPECT_FALSE(fs::exists(blocked.parent_path() / "08_en.json.tmp"));

  // A file where the year folder should be.
  vantreel::testing::TempHome other;
  write_all(pulse_dir(other.data_dir()) / "2025", "x");
  auto no_dir = write_bucket(*pulse_bucket_path(other.data_dir(), "2025-06-07", "en"), "2025-06-07", "en", {item});
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().rfind("mkdir failed: ", 0), 0u) << no_dir.error();
}

}  // namespace
}  // namespace vantreel::services::news
