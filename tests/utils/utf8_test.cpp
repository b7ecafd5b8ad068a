#include <gtest/gtest.h>

#include <string>

#include "utils/hex.hpp"
#include "utils/utf8.hpp"

namespace vantreel {
namespace {

TEST(Utf8Append, EncodesEachLengthAtItsBounds) {
  const struct {
    char32_t cp;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    utf8::append(out, c.cp);
    EXPECT_EQ(out, "x" + c.bytes) << "U+" << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_TRUE(utf8::is_valid(out));
  }
}

TEST(Utf8Cuts, NeverSplitACharacter) {
  const std::string euro = "\xE2\x82\xAC";
  std::string text = "ab" + euro + "cd";  // the euro sign is bytes 2..4
  struct {
    std::size_t at;
    const char* prefix;
    const char* suffix;
  } cases[] = {
      {0, "", "ab\xE2\x82\xAC" "cd"}, {2, "ab", "\xE2\x82\xAC" "cd"}, {3, "ab", "cd"},
      {4, "ab", "cd"}, {5, "ab\xE2\x82\xAC", "cd"}, {7, "ab\xE2\x82\xAC" "cd", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::prefix(text, c.at), c.prefix) << c.at;
    EXPECT_EQ(utf8::suffix_from(text, c.at), c.suffix) << c.at;
  }
}

TEST(Utf8CollapseWhiteSpace, JoinsWordsWithOneBlank) {
  EXPECT_EQ(utf8::collapse_white_space(""), "");
  EXPECT_EQ(utf8::collapse_white_space(" \t\n "), "");
  EXPECT_EQ(utf8::collapse_white_space("\xE3\x80\x80" "a\xC2\xA0\xC2\xA0" "b\r\n\xE2\x80\xA8" "c\xC2\x85"), "a b c");
  // Characters that are not white space stay, also a zero-width space and invalid bytes.
  EXPECT_EQ(utf8::collapse_white_space("a\xE2\x80\x8B b \xFF"), "a\xE2\x80\x8B b \xFF");
}

TEST(HexDigitValue, TakesBothCasesAndNothingElse) {
  EXPECT_EQ(hex::digit_value('0'), 0);
  EXPECT_EQ(hex::digit_value('9'), 9);
  EXPECT_EQ(hex::digit_value('a'), 10);
  EXPECT_EQ(hex::digit_value('F'), 15);
  for (char c : {'/', ':', '@', 'G', '`', 'g', ' ', '\0'}) EXPECT_EQ(hex::digit_value(c), -1) << c;
}

TEST(Utf8Trim, RemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
  struct Case {
    std::string text, both, start, end;
  } cases[] = {
      {"  a b\t", "a b", "a b\t", "  a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x", "x\xE3\x80\x80", "\xC2\xA0x"},
      {"\r\n", "", "", ""},
      {"", "", "", ""},
      {"\xE2\x80\x8Bz", "\xE2\x80\x8Bz", "\xE2\x80\x8Bz", "\xE2\x80\x8Bz"},  // zero-width space is no white space
      {" \xff ", "\xff", "\xff ", " \xff"},  // invalid bytes are kept, never trimmed
      {"x\xA0", "x\xA0", "x\xA0", "x\xA0"},    // a lone continuation byte is not U+00A0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf8::trim(c.text), c.both);
    EXPECT_EQ(utf8::trim_start(c.text), c.start);
    EXPECT_EQ(utf8::trim_end(c.text), c.end);
  }
}

}  // namespace
}  // namespace vantreel
