#pragma once
// Server-sent events: decoding an upstream byte stream into lines, and framing outgoing events.
#include "services/codex_proxy/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantreel::services::codex_proxy {

// Turns upstream byte chunks into UTF-8 text. A character split across chunks is held back (at
// most three bytes) and completed by the next chunk; a chunk is copied only in that case.
class Utf8Decoder {
 public:
  // The decoded text of this chunk (possibly empty; valid until the next call), or nothing when
  // the bytes are not UTF-8. After a failure the decoder keeps failing.
  std::optional<std::string_view> decode(std::string_view chunk);
  // Bytes of an unfinished character left at the end of the stream.
  bool has_carry() const { return !carry_.empty(); }

 private:
  std::string carry_;
  std::string joined_;
  bool failed_ = false;
};

// Splits decoded text into lines at "\n"; the text after the last line feed waits for the rest of
// its line. A trailing "\r" is removed from every line.
class SseLineReader {
 public:
  template <class OnLine>
  void feed(std::string_view text, OnLine&& on_line) {
    std::size_t start = 0;
    while (true) {
      std::size_t nl = text.find('\n', start);
      if (nl == std::string_view::npos) break;
      if (buffer_.empty()) {
        if (!on_line(strip_cr(text.substr(start, nl - start)))) return drop();
      } else {
        buffer_.append(text.substr(start, nl - start));
        std::string line = std::move(buffer_);
        buffer_.clear();
        if (!on_line(strip_cr(line))) return drop();
      }
      start = nl + 1;
    }
    buffer_.append(text.substr(start));
  }

  // The unfinished last line, when the stream ends without a final line feed.
  std::optional<std::string> finish();
  const std::string& pending() const { return buffer_; }

 private:
  static std::string_view strip_cr(std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  void drop() { buffer_.clear(); }
  std::string buffer_;
};

// Bytes and text together: what an upstream SSE body reader needs. `feed` hands every complete
// line to `on_line` (which returns false to stop) and answers false when the bytes are not UTF-8.
class SseReader {
 public:
  template <class OnLine>
  bool feed(std::string_view bytes, OnLine&& on_line) {
    auto text = decoder_.decode(bytes);
    if (!text) return false;
    lines_.feed(*text, on_line);
    return true;
  }
  // The last line when it had no line feed (nothing otherwise). Bytes of a character left
  // unfinished at the very end are dropped.
  std::optional<std::string> finish() { return lines_.finish(); }

 private:
  Utf8Decoder decoder_;
  SseLineReader lines_;
};

// "event: TYPE\ndata: JSON\n\n" with the data written as compact JSON.
std::string build_sse_event(std::string_view type, const Json& data);
void append_sse_event(std::string& out, std::string_view type, const Json& data);

}  // namespace vantreel::services::codex_proxy
