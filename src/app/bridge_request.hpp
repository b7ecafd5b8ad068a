#pragma once
// One request frame of a page, as both front doors receive it:
//   {"id": <integer>, "cmd": <text>, "args": <value, normally an object>}
//
// The reader bounds what one frame can cost: a frame over kMaxRequestBytes or nested deeper than
// kMaxRequestDepth is refused before it is parsed, ill-formed UTF-8 and lone surrogate escapes
// (as JSON.stringify writes half an emoji) read as U+FFFD, and the arguments are moved out of
// the parsed frame, never copied. A frame that cannot be read still yields its id when one can
// be found at the top level, so that the page's call is answered with the failure instead of
// waiting forever.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vantreel::app {

inline constexpr std::size_t kMaxRequestBytes = 16u * 1024 * 1024;
inline constexpr std::size_t kMaxRequestDepth = 128;
// An answer larger than this is sent as the failure "the answer is larger than 16 MiB" instead:
// the page's side of either door drops a message of hundreds of MiB without a word.
inline constexpr std::size_t kMaxAnswerBytes = 16u * 1024 * 1024;

struct BridgeRequest {
  std::string id;  // the id as JSON text (an integer)
  std::string cmd;
  nlohmann::json args;
};

struct RequestFailure {
  std::optional<std::string> id;  // absent: nothing to answer to
  std::string message;
};

using ReadRequest = std::variant<BridgeRequest, RequestFailure>;

ReadRequest read_bridge_request(std::string_view text);

// The id of a frame from its first bytes only (an over-long frame is not kept whole).
std::optional<std::string> peek_request_id(std::string_view prefix);

// JSON text of a value for a page: never throws, ill-formed UTF-8 in strings becomes U+FFFD.
std::string dump_for_page(const nlohmann::json& value);

}  // namespace vantreel::app
