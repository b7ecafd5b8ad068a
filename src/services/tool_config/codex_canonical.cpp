#include "services/tool_config/codex_canonical.hpp"

#include <fmt/format.h>

#include "services/tool_config/config_text.hpp"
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

std::string take_out_codex_settings(std::string_view text) {
  std::string out(text);
  // The provider table: our keys that still hold our values go; a table left with nothing of the
  // user's goes whole, else it keeps its name so that it still reads as a provider.
  const Setting ours[] = {{"base_url", kCodexProxyBaseUrl}, {"wire_api", "responses"}, {"requires_openai_auth", "true"}};
  for (const auto& s : ours)
    if (read_toml_section_value(out, kCodexProviderSection, s.key) == s.value)
      out = remove_toml_section_key(out, kCodexProviderSection, s.key);
  const auto left = toml_section_keys(out, kCodexProviderSection);
  const bool only_name = left.empty() || (left.size() == 1 && left.front() == "name" &&
                                          read_toml_section_value(out, kCodexProviderSection, "name") == kCodexProviderId);
  if (only_name) out = remove_toml_section(out, fmt::format("[{}]", kCodexProviderSection));
  for (const auto& s : kTopLevelStrings)
    if (toml_top_level_value(out, s.key) == s.value) out = remove_toml_top_level_key(out, s.key);
  for (const auto& s : kTopLevelRaw)
    if (toml_top_level_value(out, s.key) == s.value) out = remove_toml_top_level_key(out, s.key);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (!out.empty() && text.ends_with('\n')) out += '\n';
  return keep_line_ends(text, out);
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
