#pragma once
// The replies of a failed Responses request, in the form Codex asked for: the failure as JSON
// with an error status, or (streamed) three events ending in "response.failed", status 200.
#include "services/codex_proxy/json.hpp"
#include "services/codex_proxy/server/proxy_reply.hpp"

#include <cstdint>
#include <string_view>

namespace vantreel::services::codex_proxy::server {

ProxyReply error_response(const Json& failure, std::uint16_t status, bool stream);

// {"error": {"code": code, "message": message}}, and the same as compact JSON text.
Json error_object(std::string_view code, std::string_view message);
std::string error_object_text(std::string_view code, std::string_view message);

}  // namespace vantreel::services::codex_proxy::server
