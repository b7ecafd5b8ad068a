#include "ipc/reply.hpp"

#include <nlohmann/json.hpp>

#include "records/codec.hpp"
#include "utils/utf8.hpp"

namespace vantreel::ipc::reply {

std::string null() { return "null"; }
std::string boolean(bool value) { return value ? "true" : "false"; }
std::string number(std::int64_t value) { return std::to_string(value); }
std::string number(std::uint64_t value) { return std::to_string(value); }

std::string text(std::string_view value) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string valid = utf8::is_valid(value) ? std::string(value) : utf8::to_valid(value);
  std::string out;
  out.reserve(valid.size() + 2);
  out += '"';
  for (char ch : valid) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string optional_text(const std::string* value) { return value ? text(*value) : null(); }

std::string text_list(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += text(values[i]);
  }
  out += ']';
  return out;
}

std::string json(const nlohmann::json& value) {
  records::Writer w(false);
  w.json(value);
  return w.take();
}
std::string json(const nlohmann::ordered_json& value) { return records::write_json_compact(value); }

}  // namespace vantreel::ipc::reply
