#include "ipc/args.hpp"

#include <cmath>

#include <fmt/format.h>

namespace vantreel::ipc {

namespace convert {

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string float_text(double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) return fmt::format("{:.1f}", d);
  return fmt::format("{}", d);
}

std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case nlohmann::json::value_t::string: return "string " + quoted(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "bytes";
  }
}

Error invalid_type(const nlohmann::json& v, std::string_view expected) {
  return make_error(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

}  // namespace

Result<nlohmann::json> object(const nlohmann::json& v, std::string_view what) {
  if (!v.is_object()) return invalid_type(v, fmt::format("struct {}", what));
  return nlohmann::json(v);
}

Result<nlohmann::json> array(const nlohmann::json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  return nlohmann::json(v);
}

}  // namespace convert

std::optional<std::string> screen_text(TextRule rule, std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u == 0) return std::string("contains a NUL character");
    if (rule == TextRule::Name && u < 0x20 && u != '\t')
      return fmt::format("contains the control character U+{:04X}", static_cast<unsigned>(u));
  }
  return std::nullopt;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

Found find_arg(std::string_view command, const Payload& payload, std::string_view key, bool optional) {
  Found found;
  if (std::holds_alternative<std::vector<std::uint8_t>>(payload)) {
    found.failure =
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
    return found;
  }
  const nlohmann::json& args = std::get<nlohmann::json>(payload);
  const nlohmann::json* value = nullptr;
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) value = &*it;
  }
  if (!value) {
    if (!optional) found.failure = fmt::format("command {} missing required key {}", command, key);
    return found;
  }
  if (optional && value->is_null()) return found;
  found.value = value;
  return found;
}

}  // namespace vantreel::ipc
