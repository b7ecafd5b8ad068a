#include <gtest/gtest.h>

#include <string>

#include "utils/json_string.hpp"

namespace vantreel {
namespace {

TEST(JsonStringAppendQuoted, EscapesExactlyQuotesBackslashesAndControls) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1F", 3), R"("\u0000\u0001\u001f")"},
      {" \x7F/", "\" \x7F/\""},  // space, DEL and slash stay
      {"\xC3\xA9\xFF", "\"\xC3\xA9\xFF\""},  // bytes above ASCII are copied, valid or not
      // Escapes on either side of and inside eight-byte words.
      {"0123456\"89abcdef", R"("0123456\"89abcdef")"},
      {"01234567\n9abcdefg\t", R"("01234567\n9abcdefg\t")"},
      {"\"123456789abcdefgh\\", R"("\"123456789abcdefgh\\")"},
  };
  for (const auto& c : cases) {
    std::string out = "[";
    json_string::append_quoted(out, c.in);
    EXPECT_EQ(out, "[" + c.out) << c.out;
  }
}

}  // namespace
}  // namespace vantreel
