#pragma once
// Reads one streamed Chat Completions chunk for the members the stream converter uses, without
// building the rest of it: the usage, the fingerprint and service tier, and the finish reason and
// delta of the first choice. The chunk is checked as strictly as a full JSON parse (a payload
// that is not JSON is refused), and duplicate members resolve as a full parse would: the last one
// wins. Runs once per upstream chunk, so it avoids building values it throws away.
#include "services/codex_proxy/json.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vantreel::services::codex_proxy {

struct ChunkFields {
  bool usage_seen = false;
  Json usage;  // the last "usage" member, whatever its type
  std::optional<std::string> system_fingerprint;  // the last member, when it is a string
  std::optional<std::string> service_tier;
  bool has_choice = false;  // "choices" is a non-empty array
  std::optional<std::string> finish_reason;  // of the first choice, when a string
  bool delta_seen = false;
  Json delta;  // the first choice's "delta", whatever its type

  void clear();
};

class ChunkReader {
 public:
  // Nesting deeper than this is refused (no chat chunk comes near it).
  static constexpr int kMaxDepth = 256;

  // False when the payload is not valid JSON (the fields are then meaningless). A payload that
  // is valid JSON but no object leaves every field empty.
  bool read(std::string_view payload, ChunkFields& out);

 private:
  enum class Want { Skip, Build };
  struct Cursor;
  std::string key_;
  std::string scratch_;
};

// The same fields taken from a fully parsed chunk (the reference the reader is checked against).
ChunkFields chunk_fields_from_json(const Json& chunk);

bool operator==(const ChunkFields& a, const ChunkFields& b);

}  // namespace vantreel::services::codex_proxy
