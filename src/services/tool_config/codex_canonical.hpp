#pragma once
// The one shape of Codex's config.toml that routes Codex through the program: the provider
// "OpenAI" with fixed model and context settings, and a [model_providers.OpenAI] table whose
// base_url is the local Codex proxy (or, in relay mode, the model's own base URL). Everything else
// in the file (other keys, comments, profiles, MCP servers, other providers) is kept.
#include <cstdint>
#include <string>
#include <string_view>

namespace vantreel::services::tool_config {

// The local Codex proxy that Codex is pointed at in proxy mode.
inline constexpr std::uint16_t kCodexProxyPort = 53682;
inline constexpr std::string_view kCodexProxyBaseUrl = "http://127.0.0.1:53682/v1";
// The model name Codex always asks for; the proxy maps it to the real model.
inline constexpr std::string_view kCodexDisplayModel = "gpt-5.5";
inline constexpr std::string_view kCodexProviderId = "OpenAI";
inline constexpr std::string_view kCodexProviderSection = "model_providers.OpenAI";

// The file written when config.toml is missing: thirteen lines, each ending in a line feed.
std::string codex_canonical_text(std::string_view base_url);

// The official configuration the restorer writes (no base_url, no model, no context settings).
extern const std::string_view kCodexOfficialConfig;

// `text` without our settings: each canonical line that still holds our value (a line the user
// changed stays; the base_url of relay mode cannot be told from the user's and stays), and the
// [model_providers.OpenAI] table when nothing but its name is left. Line ends as keep_line_ends
// (config_text.hpp) gives them; a final line end stays. Pure.
std::string take_out_codex_settings(std::string_view text);

// `text` with the canonical settings applied, each replacing its line in place or added; ends
// with a line feed when `text` did. Pure: reads and writes nothing.
std::string write_codex_canonical_config(std::string_view text, std::string_view base_url);

}  // namespace vantreel::services::tool_config
