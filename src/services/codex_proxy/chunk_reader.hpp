#pragma once
// Reads one streamed Chat Completions chunk for the members the stream converter uses, without
// building the rest of it: the usage, the fingerprint and service tier, and the finish reason and
// delta of the first choice. The chunk is checked as strictly as a full JSON parse (a payload
// that is not JSON is refused), and duplicate members resolve as a full parse would: the last one
// wins. One leniency: a UTF-16 surrogate escape without its other half (a gateway that cut a pair
// between two chunks) is read, not refused: as U+FFFD, or in the delta's text fields (content,
// refusal, reasoning, tool-call arguments) as its three-byte form when the reader is asked to keep
// it (`set_keep_lone_surrogates`), so the converter can join it with the next delta's half. Runs
// once per upstream chunk, so it avoids building values it throws away, and skips the opening
// members a chunk repeats byte for byte from the one before (the answer's id, model, …), and the
// closing ones when a provider sends those last; a chunk that is the one before byte for byte
// apart from its delta's text reads only that text.
#include "services/codex_proxy/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <cstdint>
#include <cstddef>

namespace vantreel::services::codex_proxy {

// One element of a delta's "tool_calls".
struct ToolCallDelta {
  std::int64_t index = 0;  // an integer that fits 64 signed bits, else 0
  bool has_index = false;  // "index" was such an integer (some providers send none)
  bool has_id = false;     // "id" is a string
  std::string id;
  bool has_name = false;   // "function"."name" is a string
  std::string name;
  bool has_arguments = false;  // "function"."arguments" is a string
  std::string arguments;
};

// What the converter takes from the first choice's delta. Strings keep their storage from one
// chunk to the next.
struct DeltaFields {
  bool is_object = false;
  // The text of "reasoning_content", "reasoning" and "thinking", in that order; the texts of
  // "reasoning_details" only when those three gave none (providers that send both repeat it there).
  std::string reasoning;
  bool has_content = false;  // "content" is a string, or parts whose text is joined
  std::string content;
  bool has_refusal = false;  // "refusal" is a string
  std::string refusal;
  bool has_annotations = false;  // "annotations" is an array
  Json annotations;
  bool has_tool_calls = false;  // "tool_calls" is an array (possibly empty)
  std::size_t tool_call_count = 0;
  std::vector<ToolCallDelta> tool_calls;  // the first tool_call_count entries are in use
  // Set by a reader that keeps lone surrogates (`set_keep_lone_surrogates`) when one of the text
  // fields may hold one in its three-byte form: only then do the texts need mending.
  bool lone_surrogates = false;

  void clear();
  ToolCallDelta& add_tool_call();
};

// The delta fields of a parsed "delta" value.
void delta_fields_from_json(const Json& delta, DeltaFields& out);

// Appends the text found in a reasoning value: strings whole, arrays element by element, objects
// through their "text" (else "content") string.
void collect_text(const Json& value, std::string& out);

struct ChunkFields {
  bool usage_seen = false;
  Json usage;  // the last "usage" member, whatever its type
  Json error;  // the last "error" member (null when none): a failure sent inside the stream
  std::optional<std::string> system_fingerprint;  // the last member, when it is a string
  std::optional<std::string> service_tier;
  bool has_choice = false;  // "choices" is a non-empty array
  std::optional<std::string> finish_reason;  // of the first choice, when a string
  bool delta_seen = false;
  DeltaFields delta;  // of the first choice's "delta"

  void clear();

  // Storage of the texts above kept from one chunk to the next (every chunk repeats them).
  std::string spare_finish_reason, spare_fingerprint, spare_tier;
};

class ChunkReader {
 public:
  // Nesting deeper than this is refused (no chat chunk comes near it).
  static constexpr int kMaxDepth = 256;

  // False when the payload is not valid JSON (the fields are then meaningless). A payload that
  // is valid JSON but no object leaves every field empty.
  bool read(std::string_view payload, ChunkFields& out);
  // Lone surrogates of the delta's text fields come out as their three-byte form (ED A0..BF xx),
  // not U+FFFD; the caller must mend them (SurrogateJoiner) before the text goes anywhere.
  void set_keep_lone_surrogates(bool keep) {
    keep_lone_surrogates_ = keep;
    shape_.hole = kNoHole;  // its fields were read under the other rule
  }

 private:
  enum class Want { Skip, Build };
  struct Cursor;
  // A text member as the kept prefix leaves it.
  struct PrefixText {
    bool seen = false;     // the member is in the prefix
    bool present = false;  // as a string: `text`
    std::string text;
  };
  void keep_prefix(std::string_view payload, const char* cut, unsigned fingerprint_seen, unsigned tier_seen,
                   const ChunkFields& fields);
  void replay_prefix(ChunkFields& out) const;

  // The text member a chunk's shape leaves open (see `Shape`).
  enum Hole : int { kNoHole = -1, kHoleContent, kHoleRefusal, kHoleReasoning, kHoleArguments };
  // A text member kept apart from its chunk.
  struct KeptText {
    bool present = false;
    std::string text;
    void keep(const std::optional<std::string>& value);
    void replay(std::optional<std::string>& value, std::string& spare) const;
  };
  // The last chunk read in full whose first choice's delta ended its text members with a string
  // (the hole: its content, refusal, reasoning, or the arguments of its one tool call): the bytes
  // before and after that string, and the fields the chunk read apart from it. Most chunks of an
  // answer differ from the one before only in that string.
  struct Shape {
    int hole = kNoHole;
    std::string before;  // up to the string's opening quote, included
    std::string after;   // from after its closing quote to the end of the payload
    bool usage_seen = false;  // as null
    KeptText fingerprint, tier, finish_reason;
    bool has_content = false;
    std::string content;
    bool has_refusal = false;
    std::string refusal;
    std::string reasoning;
    bool has_tool_calls = false;
    ToolCallDelta call;  // the one tool call, when the hole is its arguments (all but them)
    bool lone_surrogates = false;  // kept in a text field outside the hole
  };
  bool read_shaped(std::string_view payload, ChunkFields& out);
  void learn_shape(std::string_view payload, const Cursor& cursor, const ChunkFields& fields);

  // The opening members of the last chunk read in full, up to the first member whose value is
  // built, and the text members they set (see `read`).
  std::string prefix_;
  PrefixText prefix_fingerprint_, prefix_tier_;
  // The text after the last chunk's last member read ("choices", "usage", …) to its end: members
  // only checked (an answer's id, model, … when they come last) and the object's close.
  std::string suffix_;
  std::string key_;
  std::string scratch_;
  std::string reasoning_content_, reasoning_, thinking_;
  Shape shape_;
  std::string hole_text_;  // scratch: the hole of a chunk being learnt, decoded
  bool keep_lone_surrogates_ = false;
};

// The same fields taken from a fully parsed chunk (the reference the reader is checked against).
ChunkFields chunk_fields_from_json(const Json& chunk);

bool operator==(const ToolCallDelta& a, const ToolCallDelta& b);
bool operator==(const DeltaFields& a, const DeltaFields& b);
bool operator==(const ChunkFields& a, const ChunkFields& b);

}  // namespace vantreel::services::codex_proxy
