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
