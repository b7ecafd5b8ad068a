#include "services/agent/tool_arguments.hpp"

#include <fmt/format.h>

#include "utils/json_string.hpp"

namespace vantreel::services::agent {

Result<nlohmann::ordered_json> parse_tool_arguments(std::string_view text) {
  using Json = nlohmann::ordered_json;
  // Counted on the text first: the library builds a value of any depth without recursing, but
  // copying, writing or comparing one recurses, and a model may send arguments nested 60,000
  // levels deep.
  if (json_string::nests_deeper_than(text))
    return make_error(fmt::format("nested deeper than {} levels", json_string::kMaxJsonDepth));
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    std::string_view message = e.what();
    // "[json.exception.parse_error.101] parse error at ..." without the bracketed class name.
    if (auto close = message.find("] "); message.substr(0, 1) == "[" && close != std::string_view::npos)
      message.remove_prefix(close + 2);
    return make_error(std::string(message));
  }
}

}  // namespace vantreel::services::agent
