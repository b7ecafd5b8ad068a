#pragma once
// Token usage in the Responses form, from whatever usage object a provider sent.
#include "services/codex_proxy/json.hpp"

namespace vantreel::services::codex_proxy {

// Always complete: every count present, 0 where the provider gave none; `total_tokens` is the
// provider's when given, else input + output. Every count is at most the largest signed 64-bit
// number (Codex reads them as signed). Cached tokens are read from the fields the common
// providers use (Responses and Chat details, flat "cached_tokens", "prompt_cache_hit_tokens",
// "cache_read_input_tokens").
// `usage` may be null (nothing received).
Json map_usage(const Json* usage);
inline Json map_usage(const Json& usage) { return map_usage(&usage); }

}  // namespace vantreel::services::codex_proxy
