#include "records/app_settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantreel::records {
namespace {

template <class T>
std::string error_of(std::string_view text) {
  auto r = read_text<T>(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? std::string() : r.error();
}

TEST(AppSettings, SingleKeyReadsAndWritesAllFiveKeys) {
  auto r = read_text<AppSettings>(R"({"locale":"de"})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->locale, "de");
  EXPECT_FALSE(r->theme_mode || r->close_to_tray || r->close_window_behavior_set || r->display_name);
  EXPECT_EQ(write_pretty(*r),
            "{\n  \"locale\": \"de\",\n  \"themeMode\": null,\n  \"closeToTray\": null,\n"
            "  \"closeWindowBehaviorSet\": null,\n  \"displayName\": null\n}");
  EXPECT_EQ(write_compact(*r),
            R"({"locale":"de","themeMode":null,"closeToTray":null,"closeWindowBehaviorSet":null,"displayName":null})");
}

TEST(AppSettings, EmptyFormsAndForeignKeysReadAsDefault) {
  for (const char* text : {"{}", "[]", " [ ] \n", R"({"closeWindowBehavior":true})",
                           R"({"x":{"a":[1,{"b":null}]},"locale":null})", "[null, null]"}) {
    auto r = read_text<AppSettings>(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(*r, AppSettings{}) << text;
  }
}

TEST(AppSettings, KeysMatchExactlyAfterEscapes) {
  auto r = read_text<AppSettings>(R"({"loc\u0061le":"de","Locale":"fr","themeMode ":"x","closeToTray\/":true})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, AppSettings{"de"});
  EXPECT_EQ(error_of<AppSettings>(R"({"locale":"a","loc\u0061le":"b"})"), "duplicate field `locale` at line 1 column 27");
}

TEST(AppSettings, ArrayFormTakesValuesInOrder) {
  auto r = read_text<AppSettings>(R"(["en","dark",true,false,"Ann"])");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (AppSettings{"en", "dark", true, false, "Ann"}));
  EXPECT_EQ(error_of<AppSettings>(R"(["en","dark",true,false,"Ann",1])"), "trailing characters at line 1 column 31");
}

TEST(AppSettings, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"closeToTray":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 21"},
      {R"({"locale":"de","locale":"fr"})", "duplicate field `locale` at line 1 column 23"},
      {R"({"locale":null,"locale":null})", "duplicate field `locale` at line 1 column 23"},
      {R"({"displayName":5})", "invalid type: integer `5`, expected a string at line 1 column 16"},
      {R"({"themeMode":[]})", "invalid type: sequence, expected a string at line 1 column 13"},
      {"\"de\"", "invalid type: string \"de\", expected struct AppSettings at line 1 column 4"},
      {"null", "invalid type: null, expected struct AppSettings at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<AppSettings>(c.text), c.message) << c.text;
}

TEST(AppSettings, RoundTripIsByteIdentical) {
  AppSettings s{"zh-CN", "dark", true, std::nullopt, "Tab\there \"q\" é"};
  const std::string pretty = write_pretty(s);
  auto back = read_text<AppSettings>(pretty);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(write_pretty(*back), pretty);
  EXPECT_NE(pretty.find(R"("Tab\there \"q\" é")"), std::string::npos);
}

TEST(AppSettings, IpcArgumentUsesSameRulesWithoutPlaces) {
  auto ok = read_value<AppSettings>(nlohmann::json::parse(R"({"locale":"fr","closeToTray":false})"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->locale, "fr");
  EXPECT_EQ(ok->close_to_tray, false);
  auto bad = read_value<AppSettings>(nlohmann::json::parse(R"({"closeToTray":"true"})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid type: string \"true\", expected a boolean");
  auto too_long = read_value<AppSettings>(nlohmann::json::parse(R"(["a","b",true,true,"n",6])"));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "invalid length 6, expected fewer elements in array");
}

TEST(WindowStateRecord, ObjectAndArrayForms) {
  auto obj = read_text<WindowStateRecord>(R"({"width":1280,"height":800,"x":-1920,"y":-5,"maximized":true})");
  ASSERT_TRUE(obj.ok()) << obj.error();
  EXPECT_EQ(*obj, (WindowStateRecord{1280, 800, -1920, -5, true}));
  auto arr = read_text<WindowStateRecord>("[1280, 800, 10, 20, false]");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(*arr, (WindowStateRecord{1280, 800, 10, 20, false}));
  auto edge = read_text<WindowStateRecord>(
      R"({"width":4294967295,"height":0,"x":-2147483648,"y":2147483647,"maximized":false})");
  ASSERT_TRUE(edge.ok()) << edge.error();
  EXPECT_EQ(edge->width, 4294967295u);
  EXPECT_EQ(edge->x, INT32_MIN);
}

TEST(WindowStateRecord, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"width":1,"height":2,"x":3,"y":4})", "missing field `maximized` at line 1 column 34"},
      {R"({"height":2,"y":4,"maximized":true})", "missing field `width` at line 1 column 35"},
      {"[1280, 800]", "invalid length 2, expected struct WindowStateRecord with 5 elements at line 1 column 11"},
      {"[]", "invalid length 0, expected struct WindowStateRecord with 5 elements at line 1 column 2"},
      {"[1,2,3,4,true,5]", "trailing characters at line 1 column 15"},
      {"[1,2,3,4,true,]", "trailing comma at line 1 column 15"},
      {R"({"width":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"width":1280.0})", "invalid type: floating point `1280.0`, expected u32 at line 1 column 15"},
      {R"({"width":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {R"({"x":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 15"},
      {R"({"x":-2147483649})", "invalid value: integer `-2147483649`, expected i32 at line 1 column 16"},
      {R"({"width":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 12"},
      {R"({"maximized":1})", "invalid type: integer `1`, expected a boolean at line 1 column 14"},
      {R"({"width":1,"width":1})", "duplicate field `width` at line 1 column 18"},
      {"5", "invalid type: integer `5`, expected struct WindowStateRecord at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<WindowStateRecord>(c.text), c.message) << c.text;
}

TEST(WindowStateRecord, PrettyRoundTrip) {
  WindowStateRecord w{1440, 900, -100, 50, false};
  const std::string text = write_pretty(w);
  EXPECT_EQ(text, "{\n  \"width\": 1440,\n  \"height\": 900,\n  \"x\": -100,\n  \"y\": 50,\n  \"maximized\": false\n}");
  auto back = read_text<WindowStateRecord>(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(write_pretty(*back), text);
}

}  // namespace
}  // namespace vantreel::records
