#pragma once
// Server-sent events: decoding an upstream byte stream into lines, and framing outgoing events.
#include "services/codex_proxy/json.hpp"

#include <cstddef>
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

// The longest line an upstream event stream may send (64 MiB). A longer one fails the stream:
// memory stays bounded whatever the upstream sends.
inline constexpr std::size_t kMaxSseLineBytes = std::size_t{64} << 20;
inline constexpr std::string_view kSseLineTooLongMessage = "Upstream sent an event line longer than 64 MiB";

// Splits decoded text into lines at "\n"; the text after the last line feed waits for the rest of
// its line. A trailing "\r" is removed from every line.
class SseLineReader {
 public:
  explicit SseLineReader(std::size_t max_line = kMaxSseLineBytes) : max_line_(max_line) {}

  // False once a line is longer than the cap (nothing more is read); `on_line` returning false
  // stops the reading of this text only.
  template <class OnLine>
  bool feed(std::string_view text, OnLine&& on_line) {
    if (too_long_) return false;
    std::size_t start = 0;
    while (true) {
      std::size_t nl = text.find('\n', start);
      if (nl == std::string_view::npos) break;
      if (buffer_.size() + (nl - start) > max_line_) return overflow();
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
    if (buffer_.size() + (text.size() - start) > max_line_) return overflow();
    buffer_.append(text.substr(start));
    return true;
  }

  // The unfinished last line, when the stream ends without a final line feed.
  std::optional<std::string> finish();
  const std::string& pending() const { return buffer_; }

 private:
  static std::string_view strip_cr(std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }
  bool drop() {
    buffer_.clear();
    return true;
  }
  bool overflow() {
    buffer_.clear();
    buffer_.shrink_to_fit();
    too_long_ = true;
    return false;
  }
  std::string buffer_;
  std::size_t max_line_;
  bool too_long_ = false;
};

// Bytes and text together: what an upstream SSE body reader needs. `feed` hands every complete
// line to `on_line` (which returns false to stop) and answers false when the bytes are not UTF-8
// or a line is longer than the cap; `error()` then says which.
class SseReader {
 public:
  enum class Error { None, NotUtf8, LineTooLong };

  explicit SseReader(std::size_t max_line = kMaxSseLineBytes) : lines_(max_line) {}

  template <class OnLine>
  bool feed(std::string_view bytes, OnLine&& on_line) {
    if (error_ != Error::None) return false;
    auto text = decoder_.decode(bytes);
    if (!text) {
      error_ = Error::NotUtf8;
      return false;
    }
    if (!lines_.feed(*text, on_line)) {
      error_ = Error::LineTooLong;
      return false;
    }
    return true;
  }
  Error error() const { return error_; }
  // The last line when it had no line feed (nothing otherwise). Bytes of a character left
  // unfinished at the very end are dropped.
  std::optional<std::string> finish() { return lines_.finish(); }

 private:
  Utf8Decoder decoder_;
  SseLineReader lines_;
  Error error_ = Error::None;
};

// "event: TYPE\ndata: JSON\n\n" with the data written as compact JSON.
std::string build_sse_event(std::string_view type, const Json& data);
void append_sse_event(std::string& out, std::string_view type, const Json& data);

}  // namespace vantreel::services::codex_proxy
