#include "utils/platform/environment.hpp"

#include <gtest/gtest.h>

#include "support/fake_bin.hpp"

namespace vantreel::platform {
namespace {

TEST(EnvValueAnyCase, ExactNameFirstThenAnyCase) {
  testing::ScopedEnv upper("VT_ENV_CASE", "upper"), mixed("Vt_Env_Only", "mixed"), bad("VT_ENV_BAD", "\xff");
  EXPECT_EQ(env_value_any_case("VT_ENV_CASE"), "upper");
  EXPECT_EQ(env_value_any_case("vt_env_case"), "upper");
  EXPECT_EQ(env_value_any_case("VT_ENV_ONLY"), "mixed");
  EXPECT_EQ(env_value_any_case("VT_ENV_BAD"), std::nullopt);
  EXPECT_EQ(env_value_any_case("VT_ENV_NONE"), std::nullopt);
  EXPECT_EQ(env_value_any_case(""), std::nullopt);
}

TEST(LowerText, UnicodeLetters) {
  EXPECT_EQ(lower_text("ÉDITEUR Ünïcode ΣΑ Acme"), "éditeur ünïcode σα acme");
  EXPECT_EQ(lower_text("a\xff"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vantreel::platform
