#include "services/tool_config/codex_canonical.hpp"

#include <fmt/format.h>

#include "services/tool_config/toml_text.hpp"

namespace vantreel::services::tool_config {

namespace {

struct Setting {
  std::string_view key;
  std::string_view value;
};

constexpr Setting kTopLevelStrings[] = {
    {"model_provider", kCodexProviderId},
    {"model", kCodexDisplayModel},
    {"review_model", kCodexDisplayModel},
    {"model_reasoning_effort", "xhigh"},
};
constexpr Setting kTopLevelRaw[] = {
    {"disable_response_storage", "true"},
    {"model_context_window", "1000000"},
    {"model_auto_compact_token_limit", "900000"},
};

}  // namespace

const std::string_view kCodexOfficialConfig =
    "model_provider = \"OpenAI\"\n"
    "\n"
    "[model_providers.OpenAI]\n"
    "name = \"OpenAI\"\n"
    "wire_api = \"responses\"\n"
    "requires_openai_auth = true\n";

std::string codex_canonical_text(std::string_view base_url) {
  std::string out;
  for (const auto& s : kTopLevelStrings) out += fmt::format("{} = {}\n", s.key, toml_string(s.value));
  for (const auto& s : kTopLevelRaw) out += fmt::format("{} = {}\n", s.key, s.value);
  out += fmt::format("\n[{}]\n", kCodexProviderSection);
  out += fmt::format("name = {}\n", toml_string(kCodexProviderId));
  out += fmt::format("base_url = {}\n", toml_string(base_url));
  out += "wire_api = \"responses\"\n";
  out += "requires_openai_auth = true\n";
  return out;
}

std::string write_codex_canonical_config(std::string_view text, std::string_view base_url) {
  const bool ended_with_lf = !text.empty() && text.back() == '\n';
  std::string out(text);
  for (const auto& s : kTopLevelStrings) out = toml_set_top_level_string(out, s.key, s.value);
  for (const auto& s : kTopLevelRaw) out = set_toml_top_level_raw(out, s.key, s.value);
  out = set_toml_section_string(out, kCodexProviderSection, "name", kCodexProviderId);
  out = set_toml_section_string(out, kCodexProviderSection, "base_url", base_url);
  out = set_toml_section_string(out, kCodexProviderSection, "wire_api", "responses");
  out = set_toml_section_raw(out, kCodexProviderSection, "requires_openai_auth", "true");
  if (ended_with_lf && (out.empty() || out.back() != '\n')) out += '\n';
  return out;
}

}  // namespace vantreel::services::tool_config
