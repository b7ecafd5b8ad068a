#pragma once
// What Codex, Codex Desktop and Claude Code need before they start with the model the user chose:
// Codex's config.toml repaired, Codex Desktop's onboarding marked done and the stored sessions
// retagged; and Claude Code's onboarding skipped.
//
// Claude Code gets only its onboarding flag (".claude.json" when missing). Its settings.json is
// not written: pre-approving shell, write and web tools for every Claude Code session of the user
// is not ours to decide.
#include <filesystem>
#include <string_view>

#include "utils/result.hpp"

namespace vantreel::services::local_llm {

inline constexpr std::string_view kOpenAiApiHost = "api.openai.com";
inline constexpr std::string_view kCodexDesktopNotFound =
    "Codex Desktop not found. Install it from https://openai.com/codex/ or the Microsoft Store.";

// Codex ("codex", in a terminal, on its repaired configuration) or Codex Desktop ("codexdesktop":
// its executable, else its Store package's URI, else the tool definition's "launchUri").
Result<void> launch_codex_desktop(std::string_view tool_id);

// Whether <home>/.vantreel/codex.json names a "baseUrl" whose host is not OpenAI's own API.
bool codex_has_third_party_relay();
// The same decision on a URL: its parsed host, compared exactly (without case).
bool is_third_party_base_url(std::string_view base_url);

// Writes <home>/.claude.json with {"hasCompletedOnboarding": true} when it is missing. Never fails.
void prepare_claude_code_settings();

}  // namespace vantreel::services::local_llm
