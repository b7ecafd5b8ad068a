#pragma once
// Compact JSON texts of plain reply values. Records are written by the record codec.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vantreel::ipc::reply {

std::string null();
std::string boolean(bool value);
std::string number(std::int64_t value);
std::string number(std::uint64_t value);
// A JSON string; ill-formed UTF-8 is replaced by U+FFFD.
std::string text(std::string_view value);
std::string optional_text(const std::string* value);  // null when absent
std::string text_list(const std::vector<std::string>& values);
// Any free JSON value, compact.
std::string json(const nlohmann::json& value);
std::string json(const nlohmann::ordered_json& value);

}  // namespace vantreel::ipc::reply
