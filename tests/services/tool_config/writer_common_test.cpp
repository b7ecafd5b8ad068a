#include "services/tool_config/writer_common.hpp"

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "writer_fixture.hpp"

namespace vantreel::services::tool_config {
namespace {

namespace fs = std::filesystem;

TEST(WriterCommon, DerivedModelValues) {
  struct Case {
    records::ModelInfo model;
    std::string id, display, base_url;
  } cases[] = {
      {testing::model_info("m", "n", "https://p/v1//", "k"), "m", "n", "https://p/v1"},
      {testing::model_info("", "n", "", "k"), "", "n", ""},
      {testing::model_info(std::nullopt, "n", std::nullopt, "k"), "n", "n", "https://api.openai.com/v1"},
      {testing::model_info("m", "", std::nullopt, "k"), "m", "", "https://api.openai.com/v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + "|" + c.display);
    EXPECT_EQ(effective_model_id(c.model), c.id);
    EXPECT_EQ(display_name(c.model), c.display);
    EXPECT_EQ(effective_base_url(c.model), c.base_url);
  }
}

TEST(WriterCommon, UrlHost) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8080/v1", "127_0_0_1"},
      {"localhost", "localhost"},
      {"HTTPS://api.x.ai/v1", "HTTPS"},
      {"http://http://a.b/c", "a_b"},
      {"http://https://a.b", "a_b"},
      {"", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(url_host(url), host) << url;
}

TEST(WriterCommon, SetJsonMemberCreatesThroughNullsAndRefusesOtherValues) {
  struct Case {
    const char* before;
    bool ok;
    const char* after;
  } cases[] = {
      {"null", true, R"({"a": {"b": 1}})"},
      {R"({"a": null, "z": 0})", true, R"({"a": {"b": 1}, "z": 0})"},
      {R"({"a": {"b": [0], "c": 2}})", true, R"({"a": {"b": 1, "c": 2}})"},
      {R"({"a": "text"})", false, R"({"a": "text"})"},
      {"[1]", false, "[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    auto doc = nlohmann::json::parse(c.before);
    EXPECT_EQ(static_cast<bool>(set_json_member(doc, {"a", "b"}, 1)), c.ok);
    EXPECT_EQ(doc, nlohmann::json::parse(c.after));
  }
  nlohmann::json doc = {{"a.b", 1}, {"x/y", {{"~0", 2}}}};
  EXPECT_EQ(json_text(doc, {"a.b"}), std::nullopt);
  EXPECT_EQ(*json_member(doc, {"x/y", "~0"}), 2);
}

TEST(WriterCommon, UserJsonAndFirstBackup) {
  testing::TempHome home;
  const fs::path file = home.path() / "f.json";
  auto missing = load_user_json(file, JsonSyntax::Strict);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->existed);
  EXPECT_EQ(missing->doc, nlohmann::json::object());
  testing::write_all(file, "{\"a\": 1,}");
  EXPECT_FALSE(load_user_json(file, JsonSyntax::WithComments));

  const fs::path backup = home.data_dir() / "f.bak.json";
  ASSERT_TRUE(keep_first_backup(file, backup));
  testing::write_all(file, "second");
  ASSERT_TRUE(keep_first_backup(file, backup));
  EXPECT_EQ(testing::read_all(backup), "{\"a\": 1,}");
  EXPECT_TRUE(testing::is_secret_file(backup));
  ASSERT_TRUE(keep_first_backup(home.path() / "absent", home.data_dir() / "absent.bak"));
  EXPECT_FALSE(fs::exists(home.data_dir() / "absent.bak"));
}

}  // namespace
}  // namespace vantreel::services::tool_config
