#pragma once
// Applying a model to Codex (the CLI "codex" and the desktop app "codexdesktop" share one folder)
// and reading back the model Codex is set to.
//
// apply_codex writes, under the home folder (never the VANTREEL_* overrides, which only the
// launcher and the proxy honour):
//   .codex/config.toml     the canonical shape (codex_canonical.hpp) with base_url = the local
//                          proxy, or in relay mode the model's own base URL; written only when
//                          the text changed; an existing file we cannot read is never replaced
//   .vantreel/codex-auth.bak.json  a byte copy of auth.json, taken once (before the first apply
//                          that finds one) and kept until the restore puts it back; when it cannot
//                          be taken, auth.json is not touched
//   .codex/auth.json       {"OPENAI_API_KEY": key}; through the proxy, a fresh loopback token of
//                          this apply (64 hex digits) instead, since Codex then talks to the proxy alone
//   .vantreel/codex.json   the relay file (CodexRelayConfig), read by the proxy on every request;
//                          through the proxy its apiKey is the key's enc:v1 envelope and its
//                          proxyToken the token the proxy admits (relay mode: the key in clear)
// Files holding the key are owner-only. Every failure, a failed relay file included, is a result
// with success false; called through apply_model_to_tool (tool_routes.hpp), the files written
// before the failure are put back as they were, and a crash between the three writes is undone at
// the next start (tool_file_ledger.hpp). Each file is written by write_tool_file, so what goes
// into auth.json and codex.json can change without touching that guarantee.
#include <optional>
#include <string_view>

#include "records/model_info.hpp"

namespace vantreel::services::tool_config {

// Used when the model names no base URL.
inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com/v1";
// Written as the key for a local provider that needs none.
inline constexpr std::string_view kLocalPlaceholderKey = "dummy-key-abc";

records::ToolConfigResult apply_codex(std::string_view tool_id, const records::ModelInfo& model);

// The model Codex is set to: name and model both the model id, base URL and key when found,
// protocol "openai". Nothing without a home folder, a readable config.toml or a top-level model.
std::optional<records::ModelInfo> read_codex_model();

// "Codex Desktop" for "codexdesktop", "Codex CLI" for any other id.
std::string_view codex_tool_label(std::string_view tool_id);

}  // namespace vantreel::services::tool_config
