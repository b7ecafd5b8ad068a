#include "utils/platform/charset.hpp"

#include <windows.h>

#include <cctype>

#include "utils/platform/win_text.hpp"

namespace vantreel::platform {

namespace {

struct CodePage {
  const char* name;
  UINT page;
};

// The IANA names of the character sets Windows has code pages for, as web pages declare them.
constexpr CodePage kCodePages[] = {
    {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252}, {"windows-1253", 1253},
    {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257},
    {"windows-1258", 1258}, {"iso-8859-2", 28592},  {"iso-8859-3", 28593},  {"iso-8859-4", 28594},
    {"iso-8859-5", 28595},  {"iso-8859-6", 28596},  {"iso-8859-7", 28597},  {"iso-8859-8", 28598},
    {"iso-8859-9", 28599},  {"iso-8859-13", 28603}, {"iso-8859-15", 28605}, {"koi8-r", 20866},
    {"koi8-u", 21866},      {"shift_jis", 932},     {"sjis", 932},          {"euc-jp", 20932},
    {"iso-2022-jp", 50220}, {"gb2312", 936},        {"gbk", 936},           {"gb18030", 54936},
    {"big5", 950},          {"euc-kr", 949},        {"ks_c_5601-1987", 949}, {"utf-16le", 1200},
    {"utf-16be", 1201},     {"ibm866", 866},        {"cp866", 866},         {"windows-874", 874},
    {"tis-620", 874},       {"macintosh", 10000},   {"us-ascii", 20127},
};

std::optional<UINT> code_page_of(const std::string& charset) {
  std::string lower;
  for (char c : charset) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& cp : kCodePages)
    if (lower == cp.name) return cp.page;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> decode_charset(std::string_view body, const std::string& charset) {
  auto page = code_page_of(charset);
  if (!page || (!::IsValidCodePage(*page) && *page != 1200 && *page != 1201)) return std::nullopt;
  if (body.empty()) return std::string();
  std::wstring wide;
  if (*page == 1200 || *page == 1201) {
    // UTF-16 has no code-page converter: the bytes are the units.
    for (std::size_t i = 0; i + 1 < body.size(); i += 2) {
      auto a = static_cast<unsigned char>(body[i]), b = static_cast<unsigned char>(body[i + 1]);
      wide += static_cast<wchar_t>(*page == 1200 ? (a | b << 8) : (b | a << 8));
    }
    std::string out = wide_to_utf8(wide);
    if (body.size() % 2) out += "\xEF\xBF\xBD";
    return out;
  }
  // Without MB_ERR_INVALID_CHARS an undecodable byte becomes the code page's default character.
  int n = ::MultiByteToWideChar(*page, 0, body.data(), static_cast<int>(body.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  wide.resize(static_cast<std::size_t>(n));
  ::MultiByteToWideChar(*page, 0, body.data(), static_cast<int>(body.size()), wide.data(), n);
  return wide_to_utf8(wide);
}

}  // namespace vantreel::platform
