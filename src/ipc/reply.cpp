#include "ipc/reply.hpp"

#include <nlohmann/json.hpp>

#include "records/codec.hpp"
#include "utils/json_string.hpp"
#include "utils/utf8.hpp"

namespace vantreel::ipc::reply {

std::string null() { return "null"; }
std::string boolean(bool value) { return value ? "true" : "false"; }
std::string number(std::int64_t value) { return std::to_string(value); }
std::string number(std::uint64_t value) { return std::to_string(value); }

std::string text(std::string_view value) {
  std::string valid = utf8::is_valid(value) ? std::string(value) : utf8::to_valid(value);
  std::string out;
  out.reserve(valid.size() + 2);
  json_string::append_quoted(out, valid);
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
