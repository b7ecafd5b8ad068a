#pragma once
// Message content of a Responses input item in the Chat Completions form.
#include "services/codex_proxy/json.hpp"

namespace vantreel::services::codex_proxy {

// Text-only content becomes one string; content with any non-text part becomes an array of chat
// parts (`map_content_part` of each element). `content` may be null (absent).
Json flatten_message_content(const Json* content);
inline Json flatten_message_content(const Json& content) { return flatten_message_content(&content); }

// One Responses content part as a chat content part ("text", "image_url", "file"); unknown parts
// pass through unchanged.
Json map_content_part(const Json& part);

}  // namespace vantreel::services::codex_proxy
