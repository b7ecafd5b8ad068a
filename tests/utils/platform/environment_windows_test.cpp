#include "utils/platform/environment.hpp"

#include <gtest/gtest.h>

#include <windows.h>

namespace vantreel::platform {
namespace {

// Sets a variable through the wide API for one scope.
struct WideEnv {
  WideEnv(const wchar_t* name, const wchar_t* value) : name(name) { ::SetEnvironmentVariableW(name, value); }
  ~WideEnv() { ::SetEnvironmentVariableW(name, nullptr); }
  const wchar_t* name;
};

TEST(WindowsEnvironment, NamesMatchWithoutCaseValuesComeAsUtf8) {
  WideEnv plain(L"VT_ENV_CASE", L"upper");
  WideEnv accented(L"VT_ENV_TEXT", L"caf\u00e9 \U0001F511");
  WideEnv lone(L"VT_ENV_LONE", L"a\xD800z");  // a lone surrogate has no UTF-8 form
  EXPECT_EQ(env_value_any_case("VT_ENV_CASE"), "upper");
  EXPECT_EQ(env_value_any_case("vt_env_case"), "upper");
  EXPECT_EQ(env_value_any_case("Vt_Env_Text"), "caf\xC3\xA9 \xF0\x9F\x94\x91");
  EXPECT_EQ(env_value_any_case("VT_ENV_LONE"), std::nullopt);
  EXPECT_EQ(env_value_any_case("VT_ENV_NONE"), std::nullopt);
  EXPECT_EQ(env_value_any_case(""), std::nullopt);
  EXPECT_EQ(env_value_any_case("A=B"), std::nullopt);
}

TEST(WindowsEnvironment, LowerTextByTheSystemTables) {
  EXPECT_EQ(lower_text("ÉDITEUR Ünïcode ΣΑ Acme"), "éditeur ünïcode σα acme");
  EXPECT_EQ(lower_text("a\xff"), "a\xEF\xBF\xBD");
  EXPECT_EQ(lower_text(""), "");
}

}  // namespace
}  // namespace vantreel::platform
