#include "utils/platform/charset.hpp"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace vantreel::platform {

namespace {

struct IconvClose {
  void operator()(iconv_t* cd) const {
    iconv_close(*cd);
    delete cd;
  }
};

}  // namespace

std::optional<std::string> decode_charset(std::string_view body, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::unique_ptr<iconv_t, IconvClose> guard(new iconv_t(cd));
  std::string out;
  out.reserve(body.size() + body.size() / 2);
  char* in = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  char buf[16384];
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (r != static_cast<std::size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // An undecodable or unfinished sequence: one replacement character, then go on after it.
    out += "\xEF\xBF\xBD";
    if (errno == EINVAL) break;
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

}  // namespace vantreel::platform
