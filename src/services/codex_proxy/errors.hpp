#pragma once
// Classification of failed upstream answers into the failure object Codex understands.
#include "services/codex_proxy/json.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantreel::services::codex_proxy {

class SessionStore;

// The message shown for a context-window overflow and for image input to a text-only model.
extern const std::string_view kContextOverflowMessage;
extern const std::string_view kImageUnsupportedMessage;

// {"error": {"code", "message"}, "id", "object": "response", "output": [], "status": "failed"}.
// With a store the id is a fresh response id, else "resp_err_" and the Unix time in milliseconds.
//
// The code is chosen for what Codex does with it: "context_length_exceeded", "insufficient_quota",
// "invalid_prompt" and "cyber_policy" end the turn at once with the message (a request that can
// never succeed, or quota that has run out); "rate_limit_exceeded" is retried after the delay the
// message names ("try again in N seconds"); "server_overloaded" and every other code are retried.
// Codex waits as asked only for "rate_limit_exceeded", so a 429 or 503 that names a wait
// (`retry_after_seconds`) is that code with the wait in its message, whatever code and message its
// body carries (a provider's own wait in a form Codex reads is kept), unless its code ends the
// turn anyway. A context overflow or image input to a text-only model also gets a fixed message
// that says what to do.
Json classify_upstream_error(std::uint16_t status, std::optional<std::string_view> body,
                             const SessionStore* store,
                             std::optional<std::uint64_t> retry_after_seconds = std::nullopt);

// The failure object for an error a provider sent inside a streamed answer of status 200
// ({"error": {...}} as a chunk): classified like an error reply, with the status taken from the
// error's numeric "code" or "status" when it has one.
Json classify_stream_error(const Json& error);

// Whether an error reply names the request member `parameter` as one the provider refuses (a
// 400 or 422 whose message or code mentions it), so the request can be sent once more without it.
bool error_names_parameter(std::uint16_t status, std::string_view body, std::string_view parameter);

// The wait, in whole seconds rounded up, that a provider's answer head asks for, from headers whose
// names are lower-cased: "retry-after" (seconds, or an HTTP date measured from `now`), else the
// longest "x-ratelimit-reset-*" (seconds, a duration such as "1s", "6m0s" or "250ms", or a Unix
// time). A wait under a second counts as one; nothing when no header says anything readable.
std::optional<std::uint64_t> retry_delay_seconds(const std::vector<std::pair<std::string, std::string>>& headers,
                                                 std::chrono::system_clock::time_point now);

// "upstream_{status}".
std::string upstream_status_code(std::uint16_t status);

}  // namespace vantreel::services::codex_proxy
