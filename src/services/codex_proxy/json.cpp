#include "services/codex_proxy/json.hpp"

#include "services/codex_proxy/text.hpp"
#include "utils/json_string.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace vantreel::services::codex_proxy {

void sort_keys(Json& value) {
  if (value.is_object()) {
    auto& members = value.get_ref<Json::object_t&>();
    for (auto& entry : members) sort_keys(entry.second);
    bool ordered = std::is_sorted(members.begin(), members.end(),
                                  [](const auto& a, const auto& b) { return a.first < b.first; });
    if (ordered) return;
    // Members hold const keys, so the object is rebuilt rather than sorted in place.
    std::vector<std::pair<std::string, Json>> moved;
    moved.reserve(members.size());
    for (auto& entry : members) moved.emplace_back(entry.first, std::move(entry.second));
    std::stable_sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json::object_t rebuilt;
    rebuilt.reserve(moved.size());
    for (auto& entry : moved) rebuilt.emplace_back(std::move(entry.first), std::move(entry.second));
    members = std::move(rebuilt);
  } else if (value.is_array()) {
    for (auto& element : value) sort_keys(element);
  }
}

Json sorted_keys(Json value) {
  sort_keys(value);
  return value;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

const std::string* string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return nullptr;
  return &value->get_ref<const std::string&>();
}

bool text_nests_deeper_than(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  JsonStringTracker strings;
  for (char c : text) {
    if (!strings.structural(c)) continue;
    if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Json parse_bounded(std::string_view text, std::size_t max_depth) {
  if (text_nests_deeper_than(text, max_depth)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

bool nests_deeper_than(const Json& value, std::size_t max_depth) {
  std::vector<std::pair<const Json*, std::size_t>> pending;
  if (value.is_structured()) pending.emplace_back(&value, 1);
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > max_depth) return true;
    for (const auto& child : *node) {
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
    }
  }
  return false;
}

std::string replayable_arguments(std::string_view arguments) {
  if (arguments.empty()) return "{}";
  if (Json::accept(arguments)) return std::string(arguments);
  return compact(Json::object({{"_raw", std::string(arguments)}}));
}

namespace {

// The high bit of each byte of a word: set in a byte that is not ASCII.
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  // One pass tells whether anything needs an escape and whether any byte is beyond ASCII (such
  // text is checked first: the library replaces invalid sequences). Plain text is copied whole.
  std::uint64_t escapes = 0, highs = 0;
  const char* p = begin;
  for (; end - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    escapes |= json_string::detail::needs_escape(w);
    highs |= w & kHighs;
  }
  for (; p < end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    escapes |= c < 0x20 || c == '"' || c == '\\';
    highs |= c & 0x80;
  }
  if (highs != 0 && check_utf8(text).outcome != Utf8Check::Outcome::Valid) {
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  if (escapes != 0) {
    json_string::append_quoted(out, text);
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + text.size() + 2);
  char* to = out.data() + at;
  to[0] = '"';
  if (!text.empty()) std::memcpy(to + 1, text.data(), text.size());
  to[text.size() + 1] = '"';
}

void append_compact(std::string& out, const Json& value) {
  char digits[24];
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer: {
      auto r = std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>());
      out.append(digits, r.ptr);
      return;
    }
    case Json::value_t::number_unsigned: {
      auto r = std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>());
      out.append(digits, r.ptr);
      return;
    }
    case Json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_compact(out, element);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, element] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        append_compact(out, element);
      }
      out.push_back('}');
      return;
    }
    default:
      // Floating-point numbers (shortest round-trip form), binary and discarded values.
      out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
      return;
  }
}

std::string compact(const Json& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

}  // namespace vantreel::services::codex_proxy
