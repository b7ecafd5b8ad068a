#pragma once
// Token usage in the Responses form, from whatever usage object a provider sent.
#include "services/codex_proxy/json.hpp"

namespace vantreel::services::codex_proxy {

// Always complete: every count present, 0 where the provider gave none; `total_tokens` is the
// provider's when given, else input + output (saturating at the largest 64-bit count).
// `usage` may be null (nothing received).
Json map_usage(const Json* usage);
inline Json map_usage(const Json& usage) { return map_usage(&usage); }

}  // namespace vantreel::services::codex_proxy
