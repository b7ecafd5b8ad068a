#include "services/tool_config/vibe_trading.hpp"

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::tool_config {
namespace {

TEST(VibeTrading, EditsOnlyItsKeysAndReadsThemBack) {
  testing::TempHome home;
  const auto env = home.path() / ".vibe-trading" / ".env";
  testing::write_all(env,
                     "# settings\r\n  OPENAI_API_KEY = old\r\n#LANGCHAIN_MODEL_NAME=commented\r\nOTHER=1\r\n"
                     "OPENAI_API_KEY=second\r\n");
  records::ModelInfo m;
  m.model = "deep-1";
  m.api_key = "sk-new";
  auto result = apply_vibe_trading(m);
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.message, "Model \"deep-1\" applied to Vibe-Trading.");
  EXPECT_EQ(testing::read_all(env),
            "# settings\r\nOPENAI_API_KEY=sk-new\r\n#LANGCHAIN_MODEL_NAME=commented\r\nOTHER=1\r\nOPENAI_API_KEY=second\r\n"
            "LANGCHAIN_PROVIDER=openai\r\nLANGCHAIN_MODEL_NAME=deep-1\r\n");  // a CRLF file stays CRLF
  auto read = read_vibe_trading_model();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->model, "deep-1");
  EXPECT_EQ(read->name, "deep-1");
  EXPECT_EQ(read->api_key, "sk-new");
  EXPECT_EQ(read->base_url, std::nullopt);

  // A value that would open a new line is refused and the file stays as it was.
  const std::string before = testing::read_all(env);
  m.api_key = "sk\nEVIL=1";
  EXPECT_FALSE(apply_vibe_trading(m).success);
  EXPECT_EQ(testing::read_all(env), before);
}

TEST(VibeTrading, EnvValues) {
  struct Case {
    const char* text;
    const char* value;
  };
  const Case cases[] = {
      {"K=plain", "plain"},          {"  K = spaced  ", "spaced"},     {"K=\"quoted\"", "quoted"},
      {"K='single'", "single"},      {"K=\"a \\\"b\\\" c\"", "a \"b\" c"}, {"K=\"", "\""},
      {"#K=no\nK=yes", "yes"},       {"KEY=no", ""},                   {"K=first\nK=second", "first"},
  };
  for (const auto& c : cases) EXPECT_EQ(env_file_value(c.text, "K"), c.value) << c.text;
}

}  // namespace
}  // namespace vantreel::services::tool_config
