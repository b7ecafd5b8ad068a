#pragma once
// Classification of failed upstream answers into the failure object Codex understands.
#include "services/codex_proxy/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::services::codex_proxy {

class SessionStore;

// The message shown for a context-window overflow and for image input to a text-only model.
extern const std::string_view kContextOverflowMessage;
extern const std::string_view kImageUnsupportedMessage;

// {"error": {"code", "message"}, "id", "object": "response", "output": [], "status": "failed"}.
// With a store the id is a fresh response id, else "resp_err_" and the Unix time in milliseconds.
Json classify_upstream_error(std::uint16_t status, std::optional<std::string_view> body,
                             const SessionStore* store);

// "upstream_{status}".
std::string upstream_status_code(std::uint16_t status);

}  // namespace vantreel::services::codex_proxy
