#include "services/codex_proxy/chunk_reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vantreel::services::codex_proxy {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length of the valid UTF-8 sequence starting at p (lead byte >= 0x80), or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    else if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    else if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) <= need) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k <= need; ++k) {
    if (p[k] < 0x80 || p[k] > 0xBF) return 0;
  }
  return need + 1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// One pass over the payload. Values the converter needs are built as JSON; the others are only
// checked.
struct ChunkReader::Cursor {
  const char* p;
  const char* end;
  std::string& key;
  std::string& scratch;

  void ws() {
    while (p < end && is_ws(*p)) ++p;
  }
  bool take(char c) {
    ws();
    if (p < end && *p == c) {
      ++p;
      return true;
    }
    return false;
  }

  // A string after its opening quote; decoded into `out` when given.
  bool string(std::string* out) {
    if (out) out->clear();
    while (true) {
      const char* run = p;
      // Eight bytes at a time while none is a quote, a backslash, a control or a non-ASCII byte.
      while (end - p >= 8) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ull;
        constexpr std::uint64_t kHighs = 0x8080808080808080ull;
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t quote = w ^ (kOnes * '"');
        const std::uint64_t slash = w ^ (kOnes * '\\');
        const std::uint64_t special =
            ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w) | w;
        if (special & kHighs) break;
        p += 8;
      }
      while (p < end) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p;
      }
      if (out) out->append(run, static_cast<std::size_t>(p - run));
      if (p >= end) return false;
      unsigned char c = static_cast<unsigned char>(*p);
      if (c == '"') {
        ++p;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
        if (n == 0) return false;
        if (out) out->append(p, n);
        p += n;
        continue;
      }
      // An escape.
      if (++p >= end) return false;
      char e = *p++;
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low;
            if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
            p += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          if (out) append_utf8(*out, cp);
          continue;
        }
        default:
          return false;
      }
      if (out) out->push_back(plain);
    }
  }

  bool hex4(std::uint32_t& cp) {
    if (end - p < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      int v = hex_value(p[i]);
      if (v < 0) return false;
      cp = (cp << 4) | static_cast<std::uint32_t>(v);
    }
    p += 4;
    return true;
  }

  // A number; built into `out` when given, with the same integer and float rules as the full
  // parser (integers that fit 64 bits stay integers, others become doubles).
  bool number(Json* out) {
    const char* start = p;
    bool negative = false;
    if (p < end && *p == '-') {
      negative = true;
      ++p;
    }
    if (p >= end) return false;
    if (*p == '0') {
      ++p;
    } else if (*p >= '1' && *p <= '9') {
      while (p < end && *p >= '0' && *p <= '9') ++p;
    } else {
      return false;
    }
    bool is_float = false;
    if (p < end && *p == '.') {
      is_float = true;
      ++p;
      if (p >= end || *p < '0' || *p > '9') return false;
      while (p < end && *p >= '0' && *p <= '9') ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      is_float = true;
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (p >= end || *p < '0' || *p > '9') return false;
      while (p < end && *p >= '0' && *p <= '9') ++p;
    }
    if (!out && !is_float && p - start < 19) return true;  // a plain integer that fits
    scratch.assign(start, static_cast<std::size_t>(p - start));
    if (!is_float) {
      errno = 0;
      char* stop = nullptr;
      if (negative) {
        long long v = std::strtoll(scratch.c_str(), &stop, 10);
        if (errno == 0) {
          if (out) *out = static_cast<std::int64_t>(v);
          return true;
        }
      } else {
        unsigned long long v = std::strtoull(scratch.c_str(), &stop, 10);
        if (errno == 0) {
          if (out) *out = static_cast<std::uint64_t>(v);
          return true;
        }
      }
    }
    // Like the full parser, a number too large for a double is refused.
    double d = std::strtod(scratch.c_str(), nullptr);
    if (!std::isfinite(d)) return false;
    if (out) *out = d;
    return true;
  }

  bool literal(const char* word, std::size_t n) {
    if (static_cast<std::size_t>(end - p) < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (p[i] != word[i]) return false;
    }
    p += n;
    return true;
  }

  // Any value; built into `out` when given, only checked otherwise.
  bool value(Json* out, int depth) {
    if (depth > kMaxDepth) return false;
    ws();
    if (p >= end) return false;
    switch (*p) {
      case '{': {
        ++p;
        if (out) *out = Json::object();
        if (take('}')) return true;
        std::string local_key;
        while (true) {
          if (!take('"')) return false;
          if (!string(out ? &local_key : nullptr)) return false;
          if (!take(':')) return false;
          if (!value(out ? &(*out)[local_key] : nullptr, depth + 1)) return false;
          if (take(',')) continue;
          return take('}');
        }
      }
      case '[': {
        ++p;
        if (out) *out = Json::array();
        if (take(']')) return true;
        while (true) {
          if (out) {
            out->push_back(nullptr);
            if (!value(&out->back(), depth + 1)) return false;
          } else if (!value(nullptr, depth + 1)) {
            return false;
          }
          if (take(',')) continue;
          return take(']');
        }
      }
      case '"': {
        ++p;
        if (!out) return string(nullptr);
        std::string s;
        if (!string(&s)) return false;
        *out = std::move(s);
        return true;
      }
      case 't':
        if (!literal("true", 4)) return false;
        if (out) *out = true;
        return true;
      case 'f':
        if (!literal("false", 5)) return false;
        if (out) *out = false;
        return true;
      case 'n':
        if (!literal("null", 4)) return false;
        if (out) *out = nullptr;
        return true;
      default:
        return number(out);
    }
  }

  // A string value kept as text, or a value of another kind checked and dropped.
  bool optional_string(std::optional<std::string>& out, int depth) {
    ws();
    if (p < end && *p == '"') {
      ++p;
      std::string s;
      if (!string(&s)) return false;
      out = std::move(s);
      return true;
    }
    out.reset();
    return value(nullptr, depth);
  }

  bool choice(ChunkFields& f, int depth) {
    ws();
    if (p >= end || *p != '{') return value(nullptr, depth);
    ++p;
    if (take('}')) return true;
    while (true) {
      if (!take('"') || !string(&key) || !take(':')) return false;
      if (key == "delta") {
        f.delta_seen = true;
        if (!value(&f.delta, depth + 1)) return false;
      } else if (key == "finish_reason") {
        if (!optional_string(f.finish_reason, depth + 1)) return false;
      } else if (!value(nullptr, depth + 1)) {
        return false;
      }
      if (take(',')) continue;
      return take('}');
    }
  }

  bool choices(ChunkFields& f, int depth) {
    f.has_choice = false;
    f.finish_reason.reset();
    f.delta_seen = false;
    f.delta = Json();
    ws();
    if (p >= end || *p != '[') return value(nullptr, depth);
    ++p;
    if (take(']')) return true;
    f.has_choice = true;
    if (!choice(f, depth + 1)) return false;
    while (take(',')) {
      if (!value(nullptr, depth + 1)) return false;
    }
    return take(']');
  }

  bool chunk(ChunkFields& f) {
    ws();
    if (p >= end || *p != '{') return value(nullptr, 0);
    ++p;
    if (take('}')) return true;
    while (true) {
      if (!take('"') || !string(&key) || !take(':')) return false;
      if (key == "choices") {
        if (!choices(f, 1)) return false;
      } else if (key == "usage") {
        f.usage_seen = true;
        if (!value(&f.usage, 1)) return false;
      } else if (key == "system_fingerprint") {
        if (!optional_string(f.system_fingerprint, 1)) return false;
      } else if (key == "service_tier") {
        if (!optional_string(f.service_tier, 1)) return false;
      } else if (!value(nullptr, 1)) {
        return false;
      }
      if (take(',')) continue;
      return take('}');
    }
  }
};

void ChunkFields::clear() {
  usage_seen = false;
  usage = Json();
  system_fingerprint.reset();
  service_tier.reset();
  has_choice = false;
  finish_reason.reset();
  delta_seen = false;
  delta = Json();
}

bool ChunkReader::read(std::string_view payload, ChunkFields& out) {
  out.clear();
  // A byte-order mark before the value is tolerated, as by the full parser.
  if (payload.substr(0, 3) == "\xEF\xBB\xBF") payload.remove_prefix(3);
  Cursor cursor{payload.data(), payload.data() + payload.size(), key_, scratch_};
  if (!cursor.chunk(out)) return false;
  cursor.ws();
  // Like the full parser, a NUL byte after the value ends the input.
  return cursor.p == cursor.end || *cursor.p == '\0';
}

ChunkFields chunk_fields_from_json(const Json& chunk) {
  ChunkFields f;
  if (!chunk.is_object()) return f;
  if (const Json* usage = member(chunk, "usage")) {
    f.usage_seen = true;
    f.usage = *usage;
  }
  if (const std::string* fp = string_member(chunk, "system_fingerprint")) f.system_fingerprint = *fp;
  if (const std::string* tier = string_member(chunk, "service_tier")) f.service_tier = *tier;
  const Json* choices = member(chunk, "choices");
  if (choices != nullptr && choices->is_array() && !choices->empty()) {
    f.has_choice = true;
    const Json& first = (*choices)[0];
    if (const std::string* reason = string_member(first, "finish_reason")) f.finish_reason = *reason;
    if (const Json* delta = member(first, "delta")) {
      f.delta_seen = true;
      f.delta = *delta;
    }
  }
  return f;
}

bool operator==(const ChunkFields& a, const ChunkFields& b) {
  return a.usage_seen == b.usage_seen && (!a.usage_seen || a.usage == b.usage) &&
         a.system_fingerprint == b.system_fingerprint && a.service_tier == b.service_tier &&
         a.has_choice == b.has_choice && a.finish_reason == b.finish_reason && a.delta_seen == b.delta_seen &&
         (!a.delta_seen || a.delta == b.delta);
}

}  // namespace vantreel::services::codex_proxy
