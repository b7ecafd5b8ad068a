#include "records/news.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "record_expect.hpp"

namespace vantreel::records {
namespace {

using test::text_error;
using test::value_error;

NewsItem item(std::string id) {
  NewsItem n;
  n.id = std::move(id);
  n.source = "src";
  n.title = "Title";
  n.url = "https://x/1";
  return n;
}

TEST(NewsItem, WritesKeysInOrderWithOnlyPublishedAtAsNull) {
  NewsItem full = item("1");
  full.site_id = "s";
  full.site_name = "Site";
  full.published_at = "2026-01-02T03:04:05Z";
  full.first_seen_at = "a";
  full.last_seen_at = "b";
  full.title_zh = "标题";
  full.title_en = "";
  struct Case {
    NewsItem value;
    std::string text;
  };
  const Case cases[] = {
      {item("1"), R"({"id":"1","source":"src","title":"Title","url":"https://x/1","published_at":null})"},
      {full,
       R"({"id":"1","site_id":"s","site_name":"Site","source":"src","title":"Title","url":"https://x/1",)"
       R"("published_at":"2026-01-02T03:04:05Z","first_seen_at":"a","last_seen_at":"b","title_zh":"标题",)"
       R"("title_en":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_compact(c.value), c.text);
    auto back = read_text<NewsItem>(c.text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c.value);
    EXPECT_EQ(write_compact(*back), c.text);
  }
}

TEST(NewsItem, ReadsObjectAndArrayForms) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      // null and absence are both unset; site_id null is then left out, published_at written null
      {R"({"id":"1","site_id":null,"source":"s","title":"t","url":"u","published_at":null,"x":{"y":[]}})",
       R"({"id":"1","source":"s","title":"t","url":"u","published_at":null})"},
      {R"({"url":"u","title":"t","source":"s","id":"1","Title":"T"})",
       R"({"id":"1","source":"s","title":"t","url":"u","published_at":null})"},
      {R"(["1",null,null,"s","t","u"])", R"({"id":"1","source":"s","title":"t","url":"u","published_at":null})"},
      {R"(["1","a","b","s","t","u","p",null,null,null,"en"])",
       R"({"id":"1","site_id":"a","site_name":"b","source":"s","title":"t","url":"u","published_at":"p",)"
       R"("title_en":"en"})"},
  };
  for (const auto& c : cases) {
    auto r = read_text<NewsItem>(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(write_compact(*r), c.written);
  }
}

TEST(NewsItem, Refusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"id":"1","source":"s","title":"t","url":"u","published_at":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"1","source":"s","Title":"t","url":"u"})", "missing field `title`"},
      {R"({"id":"1","title":"t"})", "missing field `source`"},
      {R"({"source":"s"})", "missing field `id`"},
      {R"({"id":null,"source":"s","title":"t","url":"u"})", "invalid type: null, expected a string"},
      {R"({"id":"1","id":"1","source":"s","title":"t","url":"u"})", "duplicate field `id`"},
      {"[]", "invalid length 0, expected struct NewsItem with 11 elements"},
      {R"(["1"])", "invalid length 3, expected struct NewsItem with 11 elements"},
      {R"(["1",null,null])", "invalid length 3, expected struct NewsItem with 11 elements"},
      {R"(["1",null,null,"s"])", "invalid length 4, expected struct NewsItem with 11 elements"},
      {R"(["1",null,null,"s","t"])", "invalid length 5, expected struct NewsItem with 11 elements"},
      {R"(["1",null,null,"s","t","u",null,null,null,null,null,null])", "trailing characters"},
      {"true", "invalid type: boolean `true`, expected struct NewsItem"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(read_text<NewsItem>(c.text)), c.error) << c.text;
}

TEST(NewsItem, IpcListArgument) {
  auto ok = read_news_items(nlohmann::json::parse(R"([{"id":"1","source":"s","title":"t","url":"u"},)"
                                                  R"(["2",null,null,"s","t","u"]])"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[1].id, "2");
  EXPECT_EQ(write_news_items(*ok),
            R"([{"id":"1","source":"s","title":"t","url":"u","published_at":null},)"
            R"({"id":"2","source":"s","title":"t","url":"u","published_at":null}])");

  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {R"({"id":"1"})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {"[5]", "invalid type: integer `5`, expected struct NewsItem"},
      {R"([{"id":"1","source":"s","title":"t"}])", "missing field `url`"},
      {R"([["1",null,null,"s","t","u",null,null,null,null,null,null]])",
       "invalid length 12, expected fewer elements in array"},
      {R"([["1"]])", "invalid length 3, expected struct NewsItem with 11 elements"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_error(read_news_items(nlohmann::json::parse(c.json))), c.error) << c.json;
  }
}

TEST(DayFile, DefaultsAndCompactRoundTrip) {
  auto r = read_day_file(R"({"date":"2026-01-02","lang":"en","items":[["1",null,null,"s","t","u"]],"extra":1})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->schema, 1u);
  EXPECT_EQ(r->item_count, 0u);  // not compared with the items
  ASSERT_EQ(r->items.size(), 1u);
  const std::string written = write_day_file(*r);
  EXPECT_EQ(written,
            R"({"schema":1,"date":"2026-01-02","lang":"en","item_count":0,"items":[{"id":"1","source":"s",)"
            R"("title":"t","url":"u","published_at":null}]})");
  auto back = read_day_file(written);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *r);
  EXPECT_EQ(write_day_file(*back), written);

  auto arr = read_day_file(R"([7,"2026-01-02","zh",3,[]])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->schema, 7u);
  EXPECT_EQ(arr->item_count, 3u);
  EXPECT_TRUE(arr->items.empty());

  auto big = read_day_file(R"({"schema":4294967295,"date":"d","lang":"l","item_count":18446744073709551615,"items":[]})");
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_EQ(big->item_count, 18446744073709551615ull);
}

TEST(DayFile, Refusals) {
  const std::string rest = R"("date":"d","lang":"l","items":[])";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"schema":null,)" + rest + "}", "invalid type: null, expected u32"},
      {R"({"item_count":null,)" + rest + "}", "invalid type: null, expected usize"},
      {R"({"item_count":-1,)" + rest + "}", "invalid value: integer `-1`, expected usize"},
      {R"({"item_count":2.0,)" + rest + "}", "invalid type: floating point `2.0`, expected usize"},
      {R"({"item_count":"2",)" + rest + "}", "invalid type: string \"2\", expected usize"},
      {R"({"schema":-1,)" + rest + "}", "invalid value: integer `-1`, expected u32"},
      {R"({"schema":4294967296,)" + rest + "}", "invalid value: integer `4294967296`, expected u32"},
      {R"({"schema":1e0,)" + rest + "}", "invalid type: floating point `1.0`, expected u32"},
      {R"({"date":"d","date":"d","lang":"l","items":[]})", "duplicate field `date`"},
      {R"({"lang":"l","items":[]})", "missing field `date`"},
      {R"({"date":"d","items":[]})", "missing field `lang`"},
      {R"({"date":"d","lang":"l"})", "missing field `items`"},
      {R"({"date":"d","lang":"l","items":{}})", "invalid type: map, expected a sequence"},
      {R"({"date":"d","lang":"l","items":[{"id":"1","source":"s","title":"t","url":"u"},{"id":"2"}]})",
       "missing field `source`"},
      {R"({"date":5,"lang":"l","items":[]})", "invalid type: integer `5`, expected a string"},
      {"[]", "invalid length 1, expected struct DayFile with 5 elements"},
      {"[1]", "invalid length 1, expected struct DayFile with 5 elements"},
      {R"([1,"d"])", "invalid length 2, expected struct DayFile with 5 elements"},
      {R"([1,"d","l"])", "invalid length 4, expected struct DayFile with 5 elements"},
      {R"([1,"d","l",0])", "invalid length 4, expected struct DayFile with 5 elements"},
      {R"([1,"d","l",0,[],0])", "trailing characters"},
      {R"("d")", "invalid type: string \"d\", expected struct DayFile"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(read_day_file(c.text)), c.error) << c.text;

  // Above 64 bits a number counts as a floating value.
  auto huge = read_day_file(R"({"item_count":18446744073709551616,)" + rest + "}");
  EXPECT_EQ(text_error(huge).rfind("invalid type: floating point `", 0), 0u) << text_error(huge);
  EXPECT_NE(text_error(huge).find("`, expected usize"), std::string::npos);
}

TEST(DayFileMeta, ReadsOnlyTheStoredCount) {
  struct Case {
    std::string text;
    std::string error;  // "<ok>" when it reads
    std::uint64_t count;
  };
  const Case cases[] = {
      {"{}", "<ok>", 0},
      {"[]", "<ok>", 0},
      {"[5]", "<ok>", 5},
      // items that are no news items, a repeated date and a count that disagrees with the items
      {R"({"schema":1,"date":"d","date":"e","lang":"l","item_count":4,"items":[{"bogus":true}]})", "<ok>", 4},
      {R"({"item_count":1,"item_count":2})", "duplicate field `item_count`", 0},
      {"[5,6]", "trailing characters", 0},
      {R"({"item_count":-3})", "invalid value: integer `-3`, expected usize", 0},
      {R"("x")", "invalid type: string \"x\", expected struct DayFileMeta", 0},
  };
  for (const auto& c : cases) {
    auto r = read_day_file_meta(c.text);
    EXPECT_EQ(text_error(r), c.error) << c.text;
    if (r.ok()) {
      EXPECT_EQ(r->item_count, c.count) << c.text;
    }
  }
  // The same text as a whole day file is refused.
  EXPECT_EQ(text_error(read_day_file(R"({"date":"d","lang":"l","item_count":4,"items":[{"bogus":true}]})")),
            "missing field `id`");
}

TEST(NewsLanguage, MustBeAPlainFileNamePart) {
  EXPECT_TRUE(validate_news_lang("zh-CN").ok());
  for (std::string bad : {"", "..", "../../x", "en/us", "en\\us", "c:", "en\n"}) {
    auto r = validate_news_lang(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().rfind("invalid news language", 0), 0u) << r.error();
  }
}

}  // namespace
}  // namespace vantreel::records
