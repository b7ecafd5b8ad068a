#include "services/tool_config/codex_canonical.hpp"

#include <gtest/gtest.h>

#include "services/tool_config/toml_text.hpp"

namespace vantreel::services::tool_config {
namespace {

constexpr std::string_view kUrl = "http://127.0.0.1:53682/v1";

const std::string kTopLevel =
    "model_provider = \"OpenAI\"\n"
    "model = \"gpt-5.5\"\n"
    "review_model = \"gpt-5.5\"\n"
    "model_reasoning_effort = \"xhigh\"\n"
    "disable_response_storage = true\n"
    "model_context_window = 1000000\n"
    "model_auto_compact_token_limit = 900000\n";

TEST(CodexCanonical, FixedTexts) {
  EXPECT_EQ(kCodexOfficialConfig.size(), 119u);
  EXPECT_EQ(codex_canonical_text(kUrl),
            kTopLevel +
                "\n[model_providers.OpenAI]\nname = \"OpenAI\"\nbase_url = \"http://127.0.0.1:53682/v1\"\n"
                "wire_api = \"responses\"\nrequires_openai_auth = true\n");
  // The missing-file text is already canonical: a second check writes nothing.
  EXPECT_EQ(write_codex_canonical_config(codex_canonical_text(kUrl), kUrl), codex_canonical_text(kUrl));
}

TEST(CodexCanonical, EmptyAndOfficialTexts) {
  EXPECT_EQ(write_codex_canonical_config("", kUrl),
            kTopLevel +
                "\n[model_providers.OpenAI]\nrequires_openai_auth = true\nwire_api = \"responses\"\n"
                "base_url = \"http://127.0.0.1:53682/v1\"\nname = \"OpenAI\"");
  EXPECT_EQ(write_codex_canonical_config(kCodexOfficialConfig, kUrl),
            "model_provider = \"OpenAI\"\n\n"
            "model = \"gpt-5.5\"\nreview_model = \"gpt-5.5\"\nmodel_reasoning_effort = \"xhigh\"\n"
            "disable_response_storage = true\nmodel_context_window = 1000000\nmodel_auto_compact_token_limit = 900000\n"
            "[model_providers.OpenAI]\nbase_url = \"http://127.0.0.1:53682/v1\"\nname = \"OpenAI\"\n"
            "wire_api = \"responses\"\nrequires_openai_auth = true\n");
}

TEST(CodexCanonical, RepairIsStableAndEndsLikeTheInput) {
  for (std::string_view text : {std::string_view("a = 1\r\n[x]\r\nk = 2\r\n"), std::string_view("a = 1"),
                                std::string_view("[profiles.p]\nmodel = \"o3\"\n")}) {
    SCOPED_TRACE(text);
    std::string once = write_codex_canonical_config(text, "https://p/v1");
    EXPECT_EQ(write_codex_canonical_config(once, "https://p/v1"), once);
    EXPECT_EQ(once.ends_with('\n'), text.ends_with('\n'));
    EXPECT_EQ(once.find('\r'), std::string::npos);
    EXPECT_EQ(read_toml_section_value(once, kCodexProviderSection, "base_url"), "https://p/v1");
    EXPECT_EQ(toml_top_level_value(once, "model"), "gpt-5.5");
  }
  // A profile's own model is not ours.
  std::string with_profile = write_codex_canonical_config("[profiles.p]\nmodel = \"o3\"\n", kUrl);
  EXPECT_EQ(read_toml_section_value(with_profile, "profiles.p", "model"), "o3");
}

}  // namespace
}  // namespace vantreel::services::tool_config
