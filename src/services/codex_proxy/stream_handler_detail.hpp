#pragma once
// What the two halves of the stream converter (stream_handler.cpp, stream_tool_calls.cpp) share.
#include "services/codex_proxy/json.hpp"

#include <cstddef>
#include <string_view>

namespace vantreel::services::codex_proxy::detail {

inline constexpr std::string_view kLogTarget = "vantreel_core::services::codex_proxy::stream_handler";

// An empty object with room for its members and the "type" the event helper adds.
inline Json event_object(std::size_t members) {
  Json object(Json::value_t::object);
  object.get_ref<Json::object_t&>().reserve(members + 1);
  return object;
}

}  // namespace vantreel::services::codex_proxy::detail
