#pragma once
// Trace dumps of Responses requests, for diagnosing what passes between Codex, the proxy and a
// provider. Off unless VANTREEL_CODEX_TRACE says on (read once per process). Each traced request
// gets a folder "codex-trace/{ms}-{seq:04}-{name}" in the relay folder; every record is masked
// first: secret-bearing members, token-like text, the relay's own key wherever it appears, and
// the query values of URLs. Folders are created 0700 and files 0600. Tracing never fails a
// request: whatever cannot be written is skipped silently.
#include "services/codex_proxy/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::services::codex_proxy::server {

bool parse_trace_flag(std::optional<std::string_view> value);
bool codex_trace_enabled();

struct Trace {
  std::filesystem::path folder;
  std::string secret;  // the relay key, masked wherever it appears
};
using TraceHandle = std::optional<Trace>;

// `secret` is masked in every record of this trace. `enabled` overrides the process switch
// (tests); nothing: the switch decides.
TraceHandle start_trace(std::string_view name, std::string secret = {}, std::optional<bool> enabled = std::nullopt);
void trace_write_json(const TraceHandle& trace, std::string_view name, const Json& value);
void trace_write_text(const TraceHandle& trace, std::string_view file_name, std::string_view text);
void trace_write_summary(const TraceHandle& trace, const std::optional<std::string>& real_model,
                         std::string_view upstream_url, std::optional<std::uint16_t> status, std::string_view outcome,
                         bool stream);

// A masked copy of the value (`secret`, when not empty, is masked inside every text).
Json redact_secrets(const Json& value, std::string_view secret = {});
// The text with every vendor token of 16 or more token characters replaced, or nothing when
// nothing was replaced.
std::optional<std::string> looks_like_secret_token(std::string_view text);
// A text with vendor tokens, `secret` (when not empty) and URL query values masked: what traces
// store, and what error log lines carry of a provider's answer.
std::string mask_secrets_in_text(std::string_view text, std::string_view secret);
// An http(s) URL with the value of every query parameter replaced; other text unchanged.
std::string mask_url_query(std::string_view text);

}  // namespace vantreel::services::codex_proxy::server
