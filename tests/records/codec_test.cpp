// Record declaration features: kinds, defaults, aliases, nested records, maps, enums, untagged
// choices, free JSON members, and the parsed-value source.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records/codec.hpp"

namespace vantreel::records {

enum class Side { Left, Right };
template <>
struct EnumDef<Side> {
  static constexpr std::array<std::string_view, 2> names{"left", "right"};
};

struct Inner {
  std::string a;
  std::optional<std::uint16_t> b;
  bool operator==(const Inner&) const = default;
};
template <>
struct RecordDef<Inner> {
  static const RecordSchema& schema() {
    static const RecordSchema s = Record<Inner>("Inner").field("a", &Inner::a).field("b", &Inner::b).omit_unset().build();
    return s;
  }
};

// Either a text or a list of Inner records.
struct Content {
  std::variant<std::string, std::vector<Inner>> v;
  bool operator==(const Content&) const = default;
};
template <>
struct ValueCodec<Content> {
  static Status read(Source& s, Content& c) {
    return read_untagged(s, "Content",
                         {[&](Source& in) -> Status {
                            std::string t;
                            VANTREEL_TRY(ValueCodec<std::string>::read(in, t));
                            c.v = std::move(t);
                            return {};
                          },
                          [&](Source& in) -> Status {
                            std::vector<Inner> l;
                            VANTREEL_TRY(ValueCodec<std::vector<Inner>>::read(in, l));
                            c.v = std::move(l);
                            return {};
                          }});
  }
  static void write(Writer& w, const Content& c) {
    if (auto* t = std::get_if<std::string>(&c.v)) ValueCodec<std::string>::write(w, *t);
    else ValueCodec<std::vector<Inner>>::write(w, std::get<std::vector<Inner>>(c.v));
  }
};

struct Kinds {
  std::uint16_t port = 0;
  std::uint64_t big = 0;
  std::int64_t neg = 0;
  std::uint64_t count = 0;
  std::vector<std::string> tags;
  std::map<std::string, Inner> inner;
  std::optional<Inner> nested;
  nlohmann::ordered_json extra;
  std::optional<nlohmann::ordered_json> maybe;
  std::optional<Side> side;
  std::optional<Content> content;
  bool operator==(const Kinds&) const = default;
};
template <>
struct RecordDef<Kinds> {
  static const RecordSchema& schema() {
    static const RecordSchema s = Record<Kinds>("Kinds")
                                      .field("port", &Kinds::port, defaults_to(8080)).alias("p")
                                      .field("big", &Kinds::big).with_default()
                                      .field("neg", &Kinds::neg).with_default()
                                      .field_kind<UsizeKind>("count", &Kinds::count).with_default()
                                      .field("tags", &Kinds::tags).with_default()
                                      .field("inner", &Kinds::inner).with_default()
                                      .field("nested", &Kinds::nested).with_default()
                                      .field("extra", &Kinds::extra).with_default()
                                      .field("maybe", &Kinds::maybe).omit_unset().with_default()
                                      .field("side", &Kinds::side).omit_unset().with_default()
                                      .field("content", &Kinds::content).omit_unset().with_default()
                                      .build();
    return s;
  }
};

namespace {

std::string kinds_error(std::string_view text) {
  auto r = read_text<Kinds>(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? std::string() : r.error();
}

TEST(RecordCodec, DefaultsAndAlias) {
  auto empty = read_text<Kinds>("{}");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->port, 8080);
  EXPECT_TRUE(empty->extra.is_null());
  EXPECT_EQ(write_compact(*empty),
            R"({"port":8080,"big":0,"neg":0,"count":0,"tags":[],"inner":{},"nested":null,"extra":null})");
  auto arr = read_text<Kinds>("[1]");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->port, 1);
  auto alias = read_text<Kinds>(R"({"p":443})");
  ASSERT_TRUE(alias.ok()) << alias.error();
  EXPECT_EQ(alias->port, 443);
  EXPECT_EQ(kinds_error(R"({"p":1,"port":2})"), "duplicate field `port` at line 1 column 13");
  EXPECT_EQ(kinds_error(R"({"port":null})"), "invalid type: null, expected u16 at line 1 column 12");
}

TEST(RecordCodec, KindMessages) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 13"},
      {R"({"big":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 27"},
      {R"({"big":-0.0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 11"},
      {R"({"big":-0e0})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 11"},
      {R"({"neg":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 27"},
      {R"({"neg":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
      {R"({"count":-1})", "invalid value: integer `-1`, expected usize at line 1 column 11"},
      {R"({"tags":null})", "invalid type: null, expected a sequence at line 1 column 12"},
      {R"({"tags":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
      {R"({"tags":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 14"},
      {R"({"inner":[]})", "invalid type: sequence, expected a map at line 1 column 9"},
      {R"({"inner":{"k":{"b":1}}})", "missing field `a` at line 1 column 21"},
      {R"({"nested":{"b":1}})", "missing field `a` at line 1 column 17"},
      {R"({"nested":"x"})", "invalid type: string \"x\", expected struct Inner at line 1 column 13"},
      {R"({"side":"up"})", "unknown variant `up`, expected `left` or `right` at line 1 column 12"},
      {R"({"side":{"left":1}})", "invalid type: integer `1`, expected unit at line 1 column 17"},
      {R"({"side":{"left":null,"x":1}})", "expected value at line 1 column 20"},
      {R"({"content":5})", "data did not match any variant of untagged enum Content at line 1 column 13"},
      {R"({"content":["a"]})", "data did not match any variant of untagged enum Content at line 1 column 17"},
      {R"({"tags":"a\"\\\n\u0001é"})", "invalid type: string \"a\\\"\\\\\\n\\u{1}é\", expected a sequence at line 1 column 25"},
  };
  for (const auto& c : cases) EXPECT_EQ(kinds_error(c.text), c.message) << c.text;
}

// "-0" has neither fraction nor exponent and is within range: integer fields read it as 0, in
// text and in parsed values alike.
TEST(RecordCodec, MinusZeroIsAnIntegerZero) {
  for (const char* text : {R"({"big":-0,"neg":-0,"port":-0})", "[-0,-0,-0]"}) {
    auto r = read_text<Kinds>(text);
    ASSERT_TRUE(r.ok()) << text << ": " << r.error();
    EXPECT_EQ(r->big, 0u) << text;
    EXPECT_EQ(r->neg, 0) << text;
    EXPECT_EQ(r->port, 0) << text;
    auto v = read_value<Kinds>(nlohmann::json::parse(text));
    ASSERT_TRUE(v.ok()) << text << ": " << v.error();
    EXPECT_EQ(*v, *r) << text;
  }
}

TEST(RecordCodec, FullRecordRoundTrip) {
  const std::string text = R"({
  "port": 1,
  "big": 18446744073709551615,
  "neg": -9223372036854775808,
  "count": 3,
  "tags": [
    "x",
    "y"
  ],
  "inner": {
    "a": {
      "a": "1"
    },
    "b": {
      "a": "2",
      "b": 65535
    }
  },
  "nested": {
    "a": "n"
  },
  "extra": {
    "z": [
      1.5,
      -2,
      {}
    ],
    "a": null
  },
  "maybe": [],
  "side": "right",
  "content": [
    {
      "a": "c"
    }
  ]
})";
  auto r = read_text<Kinds>(text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->inner.at("b").b, 65535);
  EXPECT_EQ(r->side, Side::Right);
  EXPECT_EQ(write_pretty(*r), text);
  auto again = read_text<Kinds>(write_compact(*r));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *r);
}

TEST(RecordCodec, MapKeepsLaterDuplicateAndUntaggedPicksFirstMatch) {
  auto m = read_text<std::map<std::string, Inner>>(R"({"k":{"a":"1"},"j":{"a":"x"},"k":{"a":"2"}})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->at("k").a, "2");
  EXPECT_EQ(m->size(), 2u);
  auto text = read_text<Kinds>(R"({"content":""})");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text->content->v.index(), 0u);
  auto list = read_text<Kinds>(R"({"content":[]})");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(list->content->v.index(), 1u);
  EXPECT_EQ(write_compact(*list).find(R"("content":[])") != std::string::npos, true);
  auto top = read_text<Content>("5");
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(top.error(), "data did not match any variant of untagged enum Content");
}

TEST(RecordCodec, FreeValueFieldCountsTowardsNestingLimit) {
  // The record is level one, so its free value may open 126 more levels.
  const std::string ok = R"({"extra":)" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(read_text<Kinds>(ok).ok());
  const std::string deep = R"({"extra":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(kinds_error(deep), "recursion limit exceeded at line 1 column 136");
}

TEST(ValueSource, SameRulesWithoutPlaces) {
  struct Case {
    nlohmann::json value;
    const char* message;
  } cases[] = {
      {{{"port", -1}}, "invalid value: integer `-1`, expected u16"},
      {{{"port", 1.5}}, "invalid type: floating point `1.5`, expected u16"},
      {{{"port", 70000u}}, "invalid value: integer `70000`, expected u16"},
      {{{"port", "80"}}, "invalid type: string \"80\", expected u16"},
      {{{"tags", nullptr}}, "invalid type: null, expected a sequence"},
      {{{"nested", {{"b", 1}}}}, "missing field `a`"},
      {{{"side", "up"}}, "unknown variant `up`, expected `left` or `right`"},
      {{{"content", 5}}, "data did not match any variant of untagged enum Content"},
      {nlohmann::json::parse(R"([1,2,3,4,[],{},null,null,null,null,null,"more"])"), "invalid length 12, expected fewer elements in array"},
      {"text", "invalid type: string \"text\", expected struct Kinds"},
      {true, "invalid type: boolean `true`, expected struct Kinds"},
  };
  for (const auto& c : cases) {
    auto r = read_value<Kinds>(c.value);
    ASSERT_FALSE(r.ok()) << c.value.dump();
    EXPECT_EQ(r.error(), c.message) << c.value.dump();
  }
  auto ok = read_value<Kinds>(nlohmann::json{{"p", 5},
                                             {"neg", -3},
                                             {"inner", {{"x", {{"a", "y"}}}}},
                                             {"extra", {{"b", 1}, {"a", 2}}},
                                             {"side", {{"left", nullptr}}}});
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->port, 5);
  EXPECT_EQ(ok->neg, -3);
  EXPECT_EQ(ok->inner.at("x").a, "y");
  EXPECT_EQ(ok->side, Side::Left);
  auto short_array = read_value<Inner>(nlohmann::json::array());
  ASSERT_FALSE(short_array.ok());
  EXPECT_EQ(short_array.error(), "invalid length 0, expected struct Inner with 2 elements");
  auto ordered = read_value<Kinds>(nlohmann::ordered_json::parse(R"({"extra":{"z":1,"a":2}})"));
  ASSERT_TRUE(ordered.ok()) << ordered.error();
  EXPECT_EQ(write_json_compact(ordered->extra), R"({"z":1,"a":2})");
}

}  // namespace
}  // namespace vantreel::records
