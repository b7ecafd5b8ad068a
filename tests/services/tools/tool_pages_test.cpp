#include "services/tools/tool_pages.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/secret_envelope.hpp"
#include "support/log_capture.hpp"
#include "tools_fixture.hpp"

namespace vantreel::services::tools::test {
namespace {

using nlohmann::json;

TEST(CheckToolId, RefusesAnythingThatWouldLeaveItsFolder) {
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("../x"), std::string("a/b"),
                          std::string("a\\b"), std::string("/etc"), std::string("C:"), std::string("C:x"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    auto r = check_tool_id(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Invalid tool id: ", 0), 0u);
  }
  for (const char* good : {"reversi", "vibe-trading", "my.tool", "..tool"}) EXPECT_TRUE(check_tool_id(good)) << good;
}

TEST(PageWindow, SizesByToolId) {
  auto r = page_window_spec("reversi");
  EXPECT_EQ(r.label, "tool-reversi");
  EXPECT_EQ(r.url, "tools/reversi.html");
  EXPECT_EQ(r.title, "Reversi");
  EXPECT_EQ(r.width, 860u);
  EXPECT_EQ(r.height, 680u);
  auto t = page_window_spec("translator");
  EXPECT_EQ(t.title, "AI Translate");
  EXPECT_EQ(t.height, 560u);
  auto c = page_window_spec("chess");
  EXPECT_EQ(c.title, "Tool");
  EXPECT_EQ(c.url, "tools/chess.html");
  EXPECT_EQ(c.width, 800u);
  EXPECT_EQ(c.height, 600u);
}

TEST(PageInitScript, LocaleLineAndDecipheredModelLine) {
  testing::TempHome home;
  EXPECT_EQ(page_init_script("ja", std::nullopt), "window.__APP_LOCALE__ = \"ja\";");
  EXPECT_EQ(page_init_script(std::nullopt, json(nullptr)), "window.__APP_LOCALE__ = \"\";");
  EXPECT_EQ(page_init_script("a\"b\\\n", std::nullopt), "window.__APP_LOCALE__ = \"a\\\"b\\\\\\n\";");

  auto sealed = encrypt_api_key("sk-real");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(page_init_script("en", json{{"model", "m1"}, {"apiKey", *sealed}}),
            "window.__APP_LOCALE__ = \"en\";\nwindow.__MODEL_CONFIG__ = {\"apiKey\":\"sk-real\",\"model\":\"m1\"};");
  // An envelope that does not open stays as it came; other kinds are left alone.
  EXPECT_EQ(page_init_script("en", json{{"apiKey", "enc:v1:00"}}),
            "window.__APP_LOCALE__ = \"en\";\nwindow.__MODEL_CONFIG__ = {\"apiKey\":\"enc:v1:00\"};");
  EXPECT_EQ(page_init_script("en", json{{"apiKey", 5}}), "window.__APP_LOCALE__ = \"en\";\nwindow.__MODEL_CONFIG__ = {\"apiKey\":5};");
}

TEST(SeedTexts, TemplateAndReadme) {
  EXPECT_EQ(model_template().size(), 75u);
  auto readme = seed_readme("translator");
  EXPECT_EQ(readme.rfind("Vantreel built-in tool: translator\n\n", 0), 0u);
  EXPECT_EQ(std::count(readme.begin(), readme.end(), '\n'), 24);
  EXPECT_NE(readme.find("- translator.svg    Icon \u2014 any"), std::string::npos);
  EXPECT_TRUE(readme.ends_with("in Vantreel.\n\n"));
}

class Seeding : public ToolsFixture {};

TEST_F(Seeding, CopiesOnceAndKeepsTheUsersEdits) {
  write(tools_dir / "translator" / "game.html", "<html>launcher</html>");
  write(tools_dir / "translator" / "translator.svg", "<svg/>");
  auto target = seed_builtin_to_user_dir("translator");
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(*target, home.data_dir() / "translator");
  EXPECT_EQ(read(*target / "game.html"), "<html>launcher</html>");
  EXPECT_EQ(read(*target / "translator.svg"), "<svg/>");
  EXPECT_EQ(read(*target / "models.json"), model_template());
  EXPECT_EQ(read(*target / "README.txt"), seed_readme("translator"));

  write(*target / "models.json", R"({"modelId": "mine"})");
  write(tools_dir / "translator" / "game.html", "<html>new</html>");
  auto again = seed_builtin_to_user_dir("translator");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *target);
  EXPECT_EQ(read(*target / "models.json"), R"({"modelId": "mine"})");
  EXPECT_EQ(read(*target / "game.html"), "<html>launcher</html>");
}

TEST_F(Seeding, MissingIconWarnsAndFailuresAreNamed) {
  write(tools_dir / "reversi" / "game.html", "<html>");
  testing::LogCapture log;
  ASSERT_TRUE(seed_builtin_to_user_dir("reversi"));
  EXPECT_TRUE(log.contains("[Seed] Source missing: " + (tools_dir / "reversi" / "reversi.svg").string()));
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "reversi" / "reversi.svg"));

  auto missing = seed_builtin_to_user_dir("chess");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Bundled tool 'chess' not found at " + (tools_dir / "chess").string());

  auto escape = seed_builtin_to_user_dir("../tools");
  ASSERT_FALSE(escape);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "tools"));
}

}  // namespace
}  // namespace vantreel::services::tools::test
