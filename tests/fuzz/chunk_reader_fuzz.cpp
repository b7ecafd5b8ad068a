// The chunk reader against a full JSON parse on arbitrary payloads: both refuse the same texts
// and read the same fields (apart from nesting beyond the reader's limit, which it refuses, and a
// lone surrogate escape, which it reads), also when it reads a chunk whose opening it has met, or
// one that differs from the chunk before only in a text.
#include "services/codex_proxy/chunk_reader.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace vantreel::services::codex_proxy;

namespace {

int nesting(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Whether the text holds "\\uD800".."\\uDFFF" (upper or lower case), the escapes the reader reads
// without their other half.
bool lone_surrogate_escape(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 1)) {
    if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D')) {
      const char c = text[at + 3];
      if ((c >= '8' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static ChunkReader reader;
  ChunkFields fast;
  bool ok = reader.read(text, fast);
  Json full = Json::parse(text, nullptr, false);
  if (ok != !full.is_discarded()) {
    if (!ok && nesting(text) > ChunkReader::kMaxDepth - 8) return 0;
    // The reader takes a lone surrogate escape that the full parser refuses.
    if (ok && lone_surrogate_escape(text)) return 0;
    std::abort();
  }
  if (ok && !(fast == chunk_fields_from_json(full))) std::abort();
  // Read again: the reader now knows the opening members and replays them; the chunk must read
  // the same (the static reader also meets openings kept from earlier inputs).
  ChunkFields again;
  if (reader.read(text, again) != ok) std::abort();
  if (ok && !(again == fast)) std::abort();
  // Two chunks, one a line, through one reader that keeps lone surrogates, as the converter reads
  // a stream: the second reads as it does alone (the first may have left its shape behind).
  if (const std::size_t nl = text.find('\n'); nl != std::string_view::npos) {
    ChunkReader stream, alone;
    stream.set_keep_lone_surrogates(true);
    alone.set_keep_lone_surrogates(true);
    ChunkFields first, second, expected;
    stream.read(text.substr(0, nl), first);
    const bool second_ok = stream.read(text.substr(nl + 1), second);
    if (second_ok != alone.read(text.substr(nl + 1), expected)) std::abort();
    if (second_ok && (!(second == expected) || second.delta.lone_surrogates != expected.delta.lone_surrogates)) {
      std::abort();
    }
  }
  return 0;
}
