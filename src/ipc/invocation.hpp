#pragma once
// One call of a command as a front door hands it over.
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantreel::ipc {

// The arguments: a JSON value (normally an object), or a raw byte payload.
using Payload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

struct Invocation {
  std::string name;
  Payload payload;
  std::function<void(std::string json_text)> resolve;  // compact JSON text of the result
  std::function<void(std::string json_text)> reject;   // JSON string holding the failure text
};

}  // namespace vantreel::ipc
