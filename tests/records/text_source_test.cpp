// The text reader's syntax rules and error places, seen through free JSON values and a small record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "records/app_settings.hpp"
#include "records/codec.hpp"

namespace vantreel::records {
namespace {

using Json = nlohmann::ordered_json;

std::string json_error(std::string_view text) {
  auto r = read_text<Json>(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? std::string() : r.error();
}

TEST(JsonReader, SyntaxErrorsWithPlaces) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("\u12G4")", "invalid escape at line 1 column 7"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"[01]", "invalid number at line 1 column 3"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-123456789012345678901234567890e300", "number out of range at line 1 column 35"},
      {"\n\n  [", "EOF while parsing a list at line 3 column 3"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
      {"{\n  \"a\": 1\n}\n\n}", "trailing characters at line 5 column 1"},
      {"{\r\n  \"a\": x}", "expected value at line 2 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_error(c.text), c.message) << c.text;
}

TEST(JsonReader, ValuesAndNumberKinds) {
  auto r = read_text<Json>(
      " {\"b\":[1,-2,1.5,-0,18446744073709551615,18446744073709551616,1e-400],\"a\":\"\\u00e9\\uD83D\\uDE00\\/\","
      "\"b\":null} \r\n\t");
  ASSERT_TRUE(r.ok()) << r.error();
  // A later key replaces the earlier one in a free value.
  EXPECT_TRUE((*r)["b"].is_null());
  EXPECT_EQ((*r)["a"], "é😀/");
  auto nums = read_text<Json>("[1,-2,1.5,-0,18446744073709551615,18446744073709551616,1e-400]");
  ASSERT_TRUE(nums.ok()) << nums.error();
  EXPECT_TRUE((*nums)[0].is_number_unsigned());
  EXPECT_TRUE((*nums)[1].is_number_integer());
  EXPECT_TRUE((*nums)[3].is_number_float());
  EXPECT_TRUE(std::signbit((*nums)[3].get<double>()));
  EXPECT_EQ((*nums)[4].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE((*nums)[5].is_number_float());
  EXPECT_EQ((*nums)[6].get<double>(), 0.0);
}

TEST(JsonReader, NestingLimitIs127Levels) {
  const std::string ok = std::string(127, '[') + std::string(127, ']');
  EXPECT_TRUE(read_text<Json>(ok).ok());
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(json_error(deep), "recursion limit exceeded at line 1 column 128");
}

// A value read over (a member this build does not know) may nest past the 127 levels of built
// values, up to the limit for outside JSON with the levels around it counted: 256 in all. One
// level more makes the whole record unreadable, however deep the rest goes, and the reader stops
// at that bracket without looking further.
TEST(JsonReader, SkippedValuesAreCheckedAndNestNoDeeperThanTheOutsideLimit) {
  auto settings = [](std::size_t depth) {
    return R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"locale":"de"})";
  };
  auto r = read_text<AppSettings>(settings(255));  // the object is level 1
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->locale, "de");
  for (std::size_t depth : {256u, 100'000u, 1'000'000u}) {
    SCOPED_TRACE(depth);
    auto deep = read_text<AppSettings>(settings(depth));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 261");
  }
  auto big = read_text<AppSettings>(R"({"x":1e400,"y":{"z":[true,false,null,"\u0041"]}})");
  EXPECT_TRUE(big.ok()) << big.error();

  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"x":[1,]})", "expected value at line 1 column 9"},
      {R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":tx})", "expected ident at line 1 column 7"},
      {R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
  };
  for (const auto& c : cases) {
    auto e = read_text<AppSettings>(c.text);
    ASSERT_FALSE(e.ok()) << c.text;
    EXPECT_EQ(e.error(), c.message) << c.text;
  }
}

// Every cut of a valid document fails cleanly with a place inside the text.
TEST(JsonReader, EveryTruncationFailsWithAPlace) {
  const std::string doc =
      "{\n  \"locale\": \"d\\u00e9\\uD83D\\uDE00\",\n  \"x\": [1.5e3, -0, {\"k\": [true, false, null]}],\n"
      "  \"closeToTray\": true\n}";
  ASSERT_TRUE(read_text<AppSettings>(doc).ok());
  for (std::size_t n = 0; n < doc.size(); ++n) {
    const std::string cut = doc.substr(0, n);
    auto r = read_text<AppSettings>(cut);
    ASSERT_FALSE(r.ok()) << n;
    const auto at = r.error().rfind(" at line ");
    ASSERT_NE(at, std::string::npos) << r.error();
    std::size_t line = 0, column = 0;
    ASSERT_EQ(std::sscanf(r.error().c_str() + at, " at line %zu column %zu", &line, &column), 2) << r.error();
    const std::size_t newlines = static_cast<std::size_t>(std::count(cut.begin(), cut.end(), '\n'));
    EXPECT_LE(line, newlines + 1) << r.error();
    const std::size_t last_line_len = cut.size() - (cut.rfind('\n') == std::string::npos ? 0 : cut.rfind('\n') + 1);
    if (line == newlines + 1) {
      EXPECT_LE(column, last_line_len) << r.error();
    }
  }
}

// Byte mutations of a document never crash the reader (run under the sanitizer build too), and
// every failure carries a message.
TEST(JsonReader, MutatedDocumentsFailCleanly) {
  const std::string doc =
      R"({"locale":"d\u00e9","x":[1.5e3,-0,{"k":[true,false,null,"\uD83D\uDE00"]}],"closeToTray":true,)"
      R"("y":{"z":[[[]]]},"displayName":"a\"b"})";
  const char alphabet[] = "{}[],:\"\\u0123456789.eE+-tfnlrasx \n\xC3\xFF";
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string m = doc;
    const int edits = 1 + static_cast<int>(next() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t pos = next() % m.size();
      const char c = alphabet[next() % (sizeof alphabet - 1)];
      switch (next() % 3) {
        case 0: m[pos] = c; break;
        case 1: m.insert(m.begin() + static_cast<std::ptrdiff_t>(pos), c); break;
        default: m.erase(pos, 1); break;
      }
    }
    auto settings = read_text<AppSettings>(m);
    if (!settings.ok()) {
      EXPECT_FALSE(settings.error().empty()) << m;
    }
    auto value = read_text<Json>(m);
    if (!value.ok()) {
      EXPECT_NE(value.error().find(" at line "), std::string::npos) << m;
    }
  }
}

}  // namespace
}  // namespace vantreel::records
