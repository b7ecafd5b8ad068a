#include "utils/platform/environment.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdlib>

#include "utils/utf8.hpp"

extern char** environ;

namespace vantreel::platform {

namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<std::string> valid(std::string_view value) {
  if (!utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

locale_t utf8_locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  }();
  return loc;
}

}  // namespace

std::optional<std::string> env_value_any_case(std::string_view name) {
  std::string exact(name);
  if (!exact.empty() && exact.find('=') == std::string::npos)
    if (const char* v = std::getenv(exact.c_str())) return valid(v);
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string_view::npos && iequals_ascii(entry.substr(0, eq), name)) return valid(entry.substr(eq + 1));
  }
  return std::nullopt;
}

std::string lower_text(std::string_view text) {
  std::string valid_text = utf8::to_valid(text);
  std::string out;
  out.reserve(valid_text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(valid_text.data());
  const auto* end = p + valid_text.size();
  while (p < end) {
    char32_t cp;
    int len;
    if (*p < 0x80) cp = *p, len = 1;
    else if (*p < 0xE0) cp = *p & 0x1F, len = 2;
    else if (*p < 0xF0) cp = *p & 0x0F, len = 3;
    else cp = *p & 0x07, len = 4;
    for (int i = 1; i < len; ++i) cp = (cp << 6) | (p[i] & 0x3F);
    p += len;
    utf8::append(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8_locale())));
  }
  return out;
}

}  // namespace vantreel::platform
