#pragma once
// Reading the sent arguments of a command from its payload.
//
// Each argument is described by a param (key + type); the command's params are read in order and the
// first failure rejects the call with "invalid args `{key}` for command `{name}`: {reason}". The
// reason is "command {} missing required key {}", "command {} expected a value for key {} but the
// IPC call used a bytes payload", or the converter's own message. A payload that is not an object
// reads like an empty object; JSON null makes an optional argument absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/invocation.hpp"
#include "records/codec.hpp"
#include "utils/result.hpp"

namespace vantreel::ipc {

// ---- converters ----
//
// Plain kinds and records are read by the record codec, so that an argument refuses a value with
// the same message as a file would ("invalid type: string \"22\", expected u16",
// "invalid value: integer `65536`, expected u16", "missing field `name`").

template <class T>
struct Convert {
  static Result<T> from(const nlohmann::json& v) { return records::read_value<T>(v); }
};
// Any JSON value, taken unchanged.
template <>
struct Convert<nlohmann::json> {
  static Result<nlohmann::json> from(const nlohmann::json& v) { return nlohmann::json(v); }
};
template <class T>
struct Convert<std::optional<T>> {
  static Result<std::optional<T>> from(const nlohmann::json& v) {
    if (v.is_null()) return std::optional<T>();
    auto r = Convert<T>::from(v);
    if (!r) return make_error(r.error());
    return std::optional<T>(std::move(r).value());
  }
};

namespace convert {
// A JSON object taken as it is; `what` names the record in the message ("AddModelInput").
Result<nlohmann::json> object(const nlohmann::json& value, std::string_view what);
// A JSON array taken as it is; its elements are not checked here.
Result<nlohmann::json> array(const nlohmann::json& value);
}  // namespace convert

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// ---- what a text may hold ----
//
// A text that becomes a path, an id or a file name (`Name`) refuses NUL and every other C0 control
// character but TAB; a text that becomes a command line or one of its words (`CommandLine`) refuses
// NUL. A C call would cut either short at the NUL and act on the part before it. The reason is
// "contains a NUL character" or "contains the control character U+00XX".
enum class TextRule { Any, CommandLine, Name };

std::optional<std::string> screen_text(TextRule rule, std::string_view text);

template <class T>
std::optional<std::string> screen(TextRule, const T&) {
  return std::nullopt;
}
inline std::optional<std::string> screen(TextRule rule, const std::string& s) { return screen_text(rule, s); }
template <class T>
std::optional<std::string> screen(TextRule rule, const std::optional<T>& v) {
  return v ? screen(rule, *v) : std::nullopt;
}
template <class T>
std::optional<std::string> screen(TextRule rule, const std::vector<T>& list) {
  for (const auto& item : list)
    if (auto bad = screen(rule, item)) return bad;
  return std::nullopt;
}

// ---- argument params ----

// A sent argument of type T under `key`. std::optional<T> makes it optional; `rule` screens a text
// (or each text of a list).
template <class T>
struct Arg {
  using type = T;
  static constexpr bool optional = is_optional_v<T>;
  std::string_view key;
  TextRule rule = TextRule::Any;
  Result<T> convert(const nlohmann::json& v) const {
    auto r = Convert<T>::from(v);
    if (r && rule != TextRule::Any)
      if (auto bad = screen(rule, r.value())) return make_error(std::move(*bad));
    return r;
  }
};

// A record argument kept as its JSON object (or array, for a list of records), for records whose
// reader is not built yet; switch such an argument to arg::record<T> with the record.
struct JsonArg {
  using type = nlohmann::json;
  static constexpr bool optional = false;
  std::string_view key;
  std::string_view what;  // the record's name, or empty for an array
  bool array = false;
  Result<nlohmann::json> convert(const nlohmann::json& v) const {
    return array ? convert::array(v) : convert::object(v, what);
  }
};

namespace arg {
constexpr Arg<std::string> text(std::string_view key) { return {key}; }
constexpr Arg<std::optional<std::string>> opt_text(std::string_view key) { return {key}; }
constexpr Arg<std::uint16_t> u16(std::string_view key) { return {key}; }
constexpr Arg<std::uint64_t> u64(std::string_view key) { return {key}; }
constexpr Arg<std::optional<std::int32_t>> opt_i32(std::string_view key) { return {key}; }
constexpr Arg<std::optional<std::uint32_t>> opt_u32(std::string_view key) { return {key}; }
constexpr Arg<std::optional<std::uint64_t>> opt_u64(std::string_view key) { return {key}; }
constexpr Arg<std::vector<std::string>> text_list(std::string_view key) { return {key}; }
constexpr Arg<std::optional<std::vector<std::string>>> opt_text_list(std::string_view key) { return {key}; }
constexpr Arg<std::optional<nlohmann::json>> opt_json(std::string_view key) { return {key}; }
// Texts that become a path, an id or a file name (TextRule::Name).
constexpr Arg<std::string> path(std::string_view key) { return {key, TextRule::Name}; }
constexpr Arg<std::string> id(std::string_view key) { return {key, TextRule::Name}; }
constexpr Arg<std::optional<std::string>> opt_id(std::string_view key) { return {key, TextRule::Name}; }
constexpr Arg<std::vector<std::string>> path_list(std::string_view key) { return {key, TextRule::Name}; }
constexpr Arg<std::optional<std::vector<std::string>>> opt_path_list(std::string_view key) {
  return {key, TextRule::Name};
}
// Texts that become a command line or its words (TextRule::CommandLine).
constexpr Arg<std::string> command(std::string_view key) { return {key, TextRule::CommandLine}; }
constexpr Arg<std::optional<std::string>> opt_command(std::string_view key) { return {key, TextRule::CommandLine}; }
constexpr Arg<std::vector<std::string>> command_list(std::string_view key) { return {key, TextRule::CommandLine}; }
// A record (or list of records, or map of records) read by the record codec.
template <class T>
constexpr Arg<T> record(std::string_view key) {
  return {key};
}
// A record read as a plain JSON object; `what` is the record's name.
constexpr JsonArg object(std::string_view key, std::string_view what) { return {key, what, false}; }
// A list of records read as a plain JSON array.
constexpr JsonArg array(std::string_view key) { return {key, {}, true}; }
}  // namespace arg

// ---- reading ----

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

struct Found {
  const nlohmann::json* value = nullptr;  // null pointer with no failure: absent optional
  std::optional<std::string> failure;     // the reason
};
// Looks `key` up in the payload by the rules above (bytes payload, missing key, null).
Found find_arg(std::string_view command, const Payload& payload, std::string_view key, bool optional);

// Reads one argument; the error is the complete "invalid args ..." text.
template <class S>
Result<typename S::type> read_arg(std::string_view command, const Payload& payload, const S& param) {
  Found found = find_arg(command, payload, param.key, S::optional);
  if (found.failure) return make_error(invalid_args(param.key, command, *found.failure));
  if (!found.value) return typename S::type{};
  auto r = param.convert(*found.value);
  if (!r) return make_error(invalid_args(param.key, command, r.error()));
  return std::move(r).value();
}

}  // namespace vantreel::ipc
