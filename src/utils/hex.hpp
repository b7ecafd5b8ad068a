#pragma once
// Hexadecimal digits.

#include <string>
#include <string_view>

namespace vantreel::hex {

// The bytes as lower-case hexadecimal digits, two a byte.
inline std::string lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The value of one hexadecimal digit (either case), or -1 for any other character.
inline int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vantreel::hex
