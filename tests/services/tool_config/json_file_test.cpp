#include "services/tool_config/json_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "writer_fixture.hpp"

namespace vantreel::services::tool_config {
namespace {

using nlohmann::json;

TEST(JsonFile, CommentsGoOutsideStringsOnly) {
  struct Case {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"{\"u\": \"http://x\"} // c", "{\"u\": \"http://x\"} "},
      {"{\"a\": 1, /* b */ \"c\": 2}", "{\"a\": 1,  \"c\": 2}"},
      {"1 // c\r\n", "1 \n"},
      {"\"a\\\"//\" /*/ still */ 2", "\"a\\\"//\"  2"},
      {"1 /* never closed", "1 "},
      {"1 /", "1 /"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strip_json_comments(c.text), c.stripped);
  }
}

TEST(JsonFile, LoadTellsMissingFromUnusable) {
  testing::TempHome home;
  const auto file = home.path() / "f.jsonc";
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  struct Case {
    std::string text;
    JsonSyntax syntax;
    records::LoadState state;
  } cases[] = {
      // Too deep to copy or write back safely: refused like any file we cannot parse.
      {nested(256), JsonSyntax::Strict, records::LoadState::Loaded},
      {nested(257), JsonSyntax::Strict, records::LoadState::Unparsable},
      {"// [[[\n" + nested(1'000'000), JsonSyntax::WithComments, records::LoadState::Unparsable},
      {"{\"a\": 1} // c", JsonSyntax::WithComments, records::LoadState::Loaded},
      {"{\"a\": 1} // c", JsonSyntax::Strict, records::LoadState::Unparsable},
      {"{\"a\": 1,}", JsonSyntax::WithComments, records::LoadState::Unparsable},
      {"", JsonSyntax::WithComments, records::LoadState::Unparsable},
      {"\xEF\xBB\xBF{}", JsonSyntax::WithComments, records::LoadState::Unparsable},
      {"null", JsonSyntax::Strict, records::LoadState::Loaded},
      {"\"\xff\"", JsonSyntax::Strict, records::LoadState::Unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    testing::write_all(file, c.text);
    auto loaded = load_json_file(file, c.syntax);
    EXPECT_EQ(loaded.state, c.state);
    EXPECT_EQ(loaded.may_overwrite(), c.state == records::LoadState::Loaded);
  }
  EXPECT_TRUE(load_json_file(home.path() / "absent.json").missing());
  EXPECT_EQ(read_jsonc_file(home.path() / "absent.json"), std::nullopt);
}

TEST(JsonFile, WriteIsPrettySortedAndOwnerOnlyWhenAsked) {
  testing::TempHome home;
  const auto file = home.path() / "new" / "dir" / "f.json";
  ASSERT_TRUE(write_json_file(file, json{{"b", 1}, {"a", {{"y", true}, {"x", "ü"}}}}, kSecretFileMode));
  EXPECT_EQ(testing::read_all(file), "{\n  \"a\": {\n    \"x\": \"ü\",\n    \"y\": true\n  },\n  \"b\": 1\n}");
  EXPECT_TRUE(testing::is_secret_file(file));

  testing::write_all(home.path() / "plain", "x");
  auto failed = write_json_file(home.path() / "plain" / "f.json", json::object());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to write " + (home.path() / "plain" / "f.json").string()));
}

TEST(JsonFile, FieldsAndDottedPaths) {
  records::ModelInfo info;
  info.base_url = "u";
  info.anthropic_url = "a";
  EXPECT_EQ(model_info_field(info, "base_url"), "u");
  EXPECT_EQ(model_info_field(info, "anthropic_url"), "a");
  EXPECT_EQ(model_info_field(info, "name"), std::nullopt);
  EXPECT_EQ(model_info_field(info, "Model"), std::nullopt);
  EXPECT_EQ(model_info_field(info, "displayModel"), std::nullopt);

  json doc = {{"a", {{"b", 1}}}, {"arr", json::array({json{{"b", 2}}})}, {"n", 5}, {"", {{"e", 3}}}};
  EXPECT_EQ(json_get_dotted(doc, "a.b"), json(1));
  EXPECT_EQ(json_get_dotted(doc, "arr.b"), std::nullopt);
  EXPECT_EQ(json_get_dotted(doc, ".e"), json(3));
  json copy = doc;
  json_remove_dotted(copy, "n.x");
  EXPECT_EQ(copy, doc);
  json_remove_dotted(copy, "a.b");
  EXPECT_EQ(copy["a"], json::object());
  json_remove_dotted(copy, "n");
  EXPECT_FALSE(copy.contains("n"));
}

}  // namespace
}  // namespace vantreel::services::tool_config
