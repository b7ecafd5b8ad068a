#include "records/load_result.hpp"

#include <utility>

#include <fmt/format.h>

#include "utils/platform/file_io.hpp"

namespace vantreel::records {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int len = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2, min = 0x80, cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3, min = 0x800, cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p < len) return false;
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    p += len;
  }
  return true;
}

}  // namespace

FileText read_text_file(const std::filesystem::path& path) {
  FileText out;
  platform::ReadFailure failure;
  auto text = platform::read_file_contents(path, &failure);
  if (!text) {
    out.state = failure.missing ? LoadState::Missing : LoadState::Unreadable;
    // The system's description of the error, with its number.
    out.error = fmt::format("{} (os error {})", text.error(), failure.code);
    return out;
  }
  out.text = std::move(text).value();
  if (!valid_utf8(out.text)) {
    out.state = LoadState::Unreadable;
    out.error = "stream did not contain valid UTF-8";
    out.text.clear();
    return out;
  }
  out.state = LoadState::Loaded;
  return out;
}

}  // namespace vantreel::records
