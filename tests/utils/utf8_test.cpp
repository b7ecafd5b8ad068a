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

TEST(Utf8Trim, DropsUnicodeWhiteSpaceAtBothEndsOnly) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"  a b \t\n", "a b"},
      {"\xE3\x80\x80x\xC2\xA0", "x"},           // U+3000 and U+00A0
      {"\xC2\x85\xE2\x80\xA8", ""},              // U+0085 and U+2028 only
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},      // U+200B is not white space
      {" \xFF ", "\xFF"},                        // an invalid byte is kept
      {"x\xE3\x80", "x\xE3\x80"},                // a cut sequence at the end too
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::trim(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vantreel
