#include "services/usage/session_lines.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "services/usage/line_scan.hpp"
#include "utils/json_string.hpp"
#include "utils/utf8.hpp"

namespace vantreel::services::usage {

static_assert(kSessionLinePadding >= simdjson::SIMDJSON_PADDING);

namespace {

using Json = nlohmann::json;

constexpr std::string_view kMarkers[] = {
    "<environment_context>", "<ide_opened_file>", "<ide_closed_file>", "<ide_selection>",
    "<system-reminder>",     "<command-message>", "<command-name>",    "# AGENTS.md",
};

// The texts of escaped strings a line's rules asked for, kept until the next line.
class Unescaped {
 public:
  void reset() { used_ = 0; }
  std::string_view text(std::string_view raw) {
    if (used_ == texts_.size()) texts_.emplace_back();
    std::string& t = texts_[used_++];
    t.clear();
    unescape_scanned_text(raw, t);
    return t;
  }

 private:
  std::deque<std::string> texts_;  // a deque: a text stays put while more are added
  std::size_t used_ = 0;
};

// Read-only views of one read line: over the plain scan's values (the fast path), over
// simdjson's tape (lines the scan leaves), or over an nlohmann value (lines simdjson refuses but
// a general JSON reader takes, such as integers beyond 64 bits). The line rules below are written
// once against any of them. A key given twice counts with its last value, as a general JSON
// reader keeps it.
class ScanView {
 public:
  ScanView(const LineScan& scan, Unescaped& unescaped, std::uint32_t index)
      : scan_(&scan), unescaped_(&unescaped), index_(index) {}
  std::optional<ScanView> member(std::string_view key) const {
    const ScanValue& v = value();
    if (v.kind != ScanValue::Kind::Object) return std::nullopt;
    std::optional<ScanView> found;
    for (std::uint32_t i = index_ + 1; i < v.next; i = scan_->values[i].next) {
      if (key_is(scan_->values[i], key)) found.emplace(*scan_, *unescaped_, i);
    }
    return found;
  }
  // The members of several keys in one walk over the object (each the last of its key).
  template <std::size_t N>
  std::array<std::optional<ScanView>, N> members(const std::array<std::string_view, N>& keys) const {
    std::array<std::optional<ScanView>, N> found;
    const ScanValue& v = value();
    if (v.kind != ScanValue::Kind::Object) return found;
    for (std::uint32_t i = index_ + 1; i < v.next; i = scan_->values[i].next) {
      for (std::size_t k = 0; k < N; ++k) {
        if (key_is(scan_->values[i], keys[k])) found[k].emplace(*scan_, *unescaped_, i);
      }
    }
    return found;
  }
  std::optional<std::string_view> string() const {
    const ScanValue& v = value();
    if (v.kind != ScanValue::Kind::String) return std::nullopt;
    std::string_view raw = scan_->text.substr(v.text_at, v.text_size);
    return v.text_escaped ? unescaped_->text(raw) : raw;
  }
  bool is_object() const { return value().kind == ScanValue::Kind::Object; }
  bool is_array() const { return value().kind == ScanValue::Kind::Array; }
  template <class F>
  void each(F&& f) const {
    const ScanValue& v = value();
    if (v.kind != ScanValue::Kind::Array) return;
    for (std::uint32_t i = index_ + 1; i < v.next; i = scan_->values[i].next) {
      if (!f(ScanView(*scan_, *unescaped_, i))) return;
    }
  }

 private:
  const ScanValue& value() const { return scan_->values[index_]; }
  bool key_is(const ScanValue& v, std::string_view key) const {
    const char* raw = scan_->text.data() + v.key_at;
    if (!v.key_escaped) {
      // Most keys differ in length or in their first byte: no call to compare them.
      return v.key_size == key.size() && (key.empty() || (raw[0] == key[0] && std::memcmp(raw, key.data(), key.size()) == 0));
    }
    return unescaped_->text({raw, v.key_size}) == key;
  }

  const LineScan* scan_;
  Unescaped* unescaped_;
  std::uint32_t index_;
};

class SimdView {
 public:
  explicit SimdView(simdjson::dom::element e) : e_(e) {}
  std::optional<SimdView> member(std::string_view key) const {
    simdjson::dom::object obj;
    if (e_.get_object().get(obj) != simdjson::SUCCESS) return std::nullopt;
    std::optional<SimdView> found;
    for (auto field : obj) {
      if (field.key == key) found.emplace(field.value);
    }
    return found;
  }
  std::optional<std::string_view> string() const {
    std::string_view v;
    if (e_.get_string().get(v) != simdjson::SUCCESS) return std::nullopt;
    return v;
  }
  bool is_object() const { return e_.is_object(); }
  bool is_array() const { return e_.is_array(); }
  template <class F>
  void each(F&& f) const {
    simdjson::dom::array arr;
    if (e_.get_array().get(arr) != simdjson::SUCCESS) return;
    for (auto el : arr) {
      if (!f(SimdView(el))) return;
    }
  }

 private:
  simdjson::dom::element e_;
};

class JsonView {
 public:
  explicit JsonView(const Json& j) : j_(&j) {}
  std::optional<JsonView> member(std::string_view key) const {
    if (!j_->is_object()) return std::nullopt;
    auto it = j_->find(key);
    if (it == j_->end()) return std::nullopt;
    return JsonView(*it);
  }
  std::optional<std::string_view> string() const {
    if (!j_->is_string()) return std::nullopt;
    return std::string_view(j_->get_ref<const std::string&>());
  }
  bool is_object() const { return j_->is_object(); }
  bool is_array() const { return j_->is_array(); }
  template <class F>
  void each(F&& f) const {
    if (!j_->is_array()) return;
    for (const Json& el : *j_) {
      if (!f(JsonView(el))) return;
    }
  }

 private:
  const Json* j_;
};

template <class V>
std::optional<std::string_view> string_member(const V& obj, std::string_view key) {
  auto v = obj.member(key);
  return v ? v->string() : std::nullopt;
}

// The members of several keys at once: one walk over the plain scan's object, a lookup per key
// in the general readers' values.
template <class V, std::size_t N>
std::array<std::optional<V>, N> members_of(const V& obj, const std::array<std::string_view, N>& keys) {
  std::array<std::optional<V>, N> found;
  for (std::size_t k = 0; k < N; ++k) found[k] = obj.member(keys[k]);
  return found;
}
template <std::size_t N>
std::array<std::optional<ScanView>, N> members_of(const ScanView& obj, const std::array<std::string_view, N>& keys) {
  return obj.members(keys);
}

std::optional<std::string_view> string_of(const auto& v) { return v ? v->string() : std::nullopt; }

template <class V>
bool is_text_item(const V& item) {
  auto type = string_member(item, "type");
  return type && (*type == "input_text" || *type == "text");
}

void set_title(SessionFacts& g, std::string_view text) {
  if (g.title.empty()) g.title = make_session_title(text);
}

// The first text item of a content array that is not injected context gives the title.
template <class V>
void title_from_items(SessionFacts& g, const V& content) {
  content.each([&](const V& item) {
    if (!is_text_item(item)) return true;
    auto text = string_member(item, "text");
    if (!text || is_injected_context_text(*text)) return true;
    set_title(g, *text);
    return false;
  });
}

// Counts a user or assistant message; a user message may give the title.
template <class V>
void take_message(SessionFacts& g, const V& message, bool plain_string_content) {
  auto [role_value, content] = members_of(message, std::array<std::string_view, 2>{"role", "content"});
  auto role = string_of(role_value);
  if (!role) return;
  if (*role == "assistant") {
    ++g.messages;
    return;
  }
  if (*role != "user") return;
  ++g.messages;
  if (!g.title.empty()) return;
  if (!content) return;
  if (auto text = content->string()) {
    if (plain_string_content && !is_injected_context_text(*text)) set_title(g, *text);
    return;
  }
  title_from_items(g, *content);
}

template <class V>
void take_codex_line(SessionFacts& g, const V& line) {
  auto [type_value, payload] = members_of(line, std::array<std::string_view, 2>{"type", "payload"});
  auto type = string_of(type_value);
  if (!type || !payload) return;
  if (*type == "session_meta") {
    if (auto id = string_member(*payload, "id"); id && !id->empty()) g.raw_id = *id;
    if (auto cwd = string_member(*payload, "cwd"); cwd && !cwd->empty()) g.cwd = *cwd;
    return;
  }
  auto payload_type = string_member(*payload, "type");
  bool message = (*type == "response_item" && payload_type && *payload_type == "message") || *type == "user_message";
  if (message) take_message(g, *payload, /*plain_string_content=*/false);
}

template <class V>
void take_claude_line(SessionFacts& g, const V& line) {
  auto [id_value, cwd_value, message, payload] =
      members_of(line, std::array<std::string_view, 4>{"sessionId", "cwd", "message", "payload"});
  if (auto id = string_of(id_value); id && !id->empty()) g.raw_id = *id;
  if (auto cwd = string_of(cwd_value); cwd && !cwd->empty() && g.cwd.empty()) g.cwd = *cwd;
  if (!message || !message->is_object()) {
    message = payload;
    auto type = message ? string_member(*message, "type") : std::nullopt;
    if (!type || *type != "message") return;
  }
  take_message(g, *message, /*plain_string_content=*/true);
}

template <class V>
void take_line(Family family, SessionFacts& g, const V& line) {
  if (family == Family::Codex) {
    take_codex_line(g, line);
  } else {
    take_claude_line(g, line);
  }
}

// Whether the line holds the needle (2 to 16 bytes), reading as far as 16 bytes past the line's
// end (it has kSessionLinePadding readable bytes there). Sixteen places at a time are tried by two
// bytes of the needle that are seldom both where they would be; only those places are compared.
bool holds(std::string_view line, std::string_view needle) {
  const std::size_t n = needle.size();
  if (line.size() < n) return false;
#if defined(__SSE2__)
  const std::size_t a = n > 2 ? 1 : 0, b = n > 2 ? n - 2 : n - 1;  // inside the quotes
  const __m128i first = _mm_set1_epi8(needle[a]), last = _mm_set1_epi8(needle[b]);
  const std::size_t places = line.size() - n + 1;
  for (std::size_t i = 0; i < places; i += 16) {
    const __m128i at_a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i + a));
    const __m128i at_b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i + b));
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at_a, first), _mm_cmpeq_epi8(at_b, last))));
    if (places - i < 16) hits &= (1u << (places - i)) - 1;
    for (; hits != 0; hits &= hits - 1) {
      if (std::memcmp(line.data() + i + std::countr_zero(hits), needle.data(), n) == 0) return true;
    }
  }
  return false;
#else
  return line.find(needle) != std::string_view::npos;
#endif
}

// Whether a line can change what is gathered, judged from its bytes before it is parsed. A key
// or value the rules above look at is written in the line as itself between quotes, unless it is
// spelt with \u escapes (every other escape stands for a character that is not a letter), so a
// line that holds none of those texts and no "\u" cannot count and is passed over unparsed.
bool line_may_count(Family family, const SessionFacts& g, std::string_view line) {
  bool named = holds(line, "\"role\"");
  if (!named && family == Family::Codex) named = holds(line, "\"session_meta\"");
  if (!named && family == Family::Claude) {
    named = holds(line, "\"sessionId\"") || (g.cwd.empty() && holds(line, "\"cwd\""));
  }
  return named || holds(line, "\\u");
}

}  // namespace

struct SessionLineReader::Buffers {
  LineScan scan;
  Unescaped unescaped;
  simdjson::dom::parser parser;
};

SessionLineReader::SessionLineReader() : buffers_(std::make_unique<Buffers>()) {}
SessionLineReader::~SessionLineReader() = default;

void SessionLineReader::take(Family family, SessionFacts& facts, std::string_view line) {
  if (!line_may_count(family, facts, line)) return;
  if (scan_json_line(line, buffers_->scan)) {
    buffers_->unescaped.reset();
    take_line(family, facts, ScanView(buffers_->scan, buffers_->unescaped, 0));
    return;
  }
  take_parsed(family, facts, line);
}

void SessionLineReader::take_parsed(Family family, SessionFacts& facts, std::string_view line) {
  simdjson::dom::element doc;
  if (buffers_->parser.parse(line.data(), line.size(), /*realloc_if_needed=*/false).get(doc) == simdjson::SUCCESS) {
    take_line(family, facts, SimdView(doc));
    return;
  }
  // Rare: an empty or cut line, or one simdjson refuses that a general reader takes. Text nested
  // deeper than the program takes from outside is not built into a value at all.
  if (json_string::nests_deeper_than(line)) return;
  Json fallback = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!fallback.is_discarded()) take_line(family, facts, JsonView(fallback));
}

std::string make_session_title(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t chars = 0;
  std::size_t cut = std::string::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) {
      if (chars == kTitleChars) cut = out.size();
      ++chars;
    }
    out.push_back(c == '\n' ? ' ' : static_cast<char>(c));
  }
  if (cut != std::string::npos) {
    out.resize(cut);
    out += "...";
  }
  return out;
}

bool is_injected_context_text(std::string_view text) {
  std::string_view t = utf8::trim(text);
  for (std::string_view m : kMarkers) {
    if (t.starts_with(m)) return true;
  }
  return false;
}

}  // namespace vantreel::services::usage
