#include "services/tool_config/config_text.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace vantreel::services::tool_config {
namespace {

TEST(ConfigText, SplitAndJoinFollowTheLineModel) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\rb\n", {"a\rb"}},  // a lone carriage return is no line end
      {"\n", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_lines(c.text), c.lines);
  }
  EXPECT_EQ(join_lines({"a", "", "b"}), "a\n\nb");
}

TEST(ConfigText, SetYamlKeyReplacesTheFirstKeyLineOnly) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", "model: gpt-4o"},
      {"a: 1\r\n  model: old # note\r\n", "a: 1\nmodel: gpt-4o"},
      {"# model: commented\nmodel_name: x\nmodels: y", "# model: commented\nmodel_name: x\nmodels: y\nmodel: gpt-4o"},
      {"model:old\nmodel: second", "model: gpt-4o\nmodel: second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto out = set_yaml_key(c.text, "model", "gpt-4o");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.expected);
  }
}

TEST(ConfigText, ValuesNeverChangeTheShapeOfYamlOrEnvText) {
  // A line break would add a key of the attacker's choosing: refused in both formats.
  for (const char* value : {"a\nb", "a\rb", "a\r\nmodel: evil", "x\xC2\x85y", "x\xE2\x80\xA8y"}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(set_yaml_key("k: v", "k", value));
    EXPECT_FALSE(set_env_key("K=v", "K", value));
  }
  // Anything that would not read back as the same plain string is quoted.
  struct Case {
    const char* value;
    const char* yaml;
    const char* env;
  } cases[] = {
      {"gpt-4o", "gpt-4o", "gpt-4o"},
      {"https://api.example.com/v1", "https://api.example.com/v1", "https://api.example.com/v1"},
      {"a # b", "\"a # b\"", "'a # b'"},
      {"key: value", "\"key: value\"", "'key: value'"},
      {"say \"hi\"", "\"say \\\"hi\\\"\"", "'say \"hi\"'"},
      {"back\\slash", "\"back\\\\slash\"", "\"back\\\\slash\""},
      {"it's", "\"it's\"", "\"it's\""},
      {"true", "\"true\"", "true"},
      {"1.5", "\"1.5\"", "1.5"},
      {"", "\"\"", ""},
      {"$HOME", "\"$HOME\"", "'$HOME'"},
      {"tab\there", "\"tab\\there\"", "'tab\there'"},
      {"[x]", "\"[x]\"", "[x]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(yaml_scalar(c.value), c.yaml);
    EXPECT_EQ(env_value(c.value), c.env);
  }
}

TEST(ConfigText, RemoveAndReadYamlKeys) {
  const char* text = "openai-api-key: a\n\n# openai-api-key: kept\n  openai-api-key: b\nother: c";
  EXPECT_EQ(remove_key_lines(text, "openai-api-key"), "\n# openai-api-key: kept\nother: c");
  EXPECT_EQ(read_yaml_key("# model: no\nmodel: 'gpt'\n", "model"), "gpt");
  EXPECT_EQ(read_yaml_key("model: \"x\"", "model"), "x");
  EXPECT_EQ(read_yaml_key("model: \"", "model"), "\"");
  EXPECT_EQ(read_yaml_key("models: x", "model"), "");
}

TEST(ConfigText, SetEnvKeyReplacesTheFirstKeyLineAndEndsWithALineFeed) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", "KEY=v\n"},
      {"  KEY = old\nKEY=second", "KEY=v\nKEY=second\n"},
      {"# KEY=commented", "# KEY=commented\nKEY=v\n"},
      {"export KEY=x", "export KEY=x\nKEY=v\n"},
      {"A=1\r\n", "A=1\nKEY=v\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto out = set_env_key(c.text, "KEY", "v");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, c.expected);
  }
}

TEST(ConfigText, AnEditedTextKeepsEachLinesOwnEnd) {
  struct Case {
    const char* name;
    std::string old_text, edited, expected;
  };
  const Case cases[] = {
      {"CRLF file, one line replaced, one added", "a=1\r\nb=2\r\nc=3\r\n", "a=1\nb=9\nc=3\nd=4\n",
       "a=1\r\nb=9\r\nc=3\r\nd=4\r\n"},
      {"mixed ends stay line by line", "a=1\r\nb=2\nc=3\r\n", "a=1\nb=2\nnew\nc=3\n", "a=1\r\nb=2\nnew\r\nc=3\r\n"},
      {"LF file unchanged", "a=1\nb=2\n", "a=1\nb=3", "a=1\nb=3"},
      {"no final line end stays none", "a=1\r\nb=2", "a=1\nb=2\nc=3", "a=1\r\nb=2\r\nc=3"},
      {"a new file takes LF", "", "a=1\nb=2\n", "a=1\nb=2\n"},
      {"a removed line takes nothing along", "x\r\n\r\ny\r\n\r\nz\r\n", "x\n\nz\n", "x\r\n\r\nz\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keep_line_ends(c.old_text, c.edited), c.expected);
  }
}

TEST(ConfigText, EnsureParentDirCreatesMissingLevelsOnly) {
  testing::TempHome home;
  ensure_parent_dir(home.path() / "a" / "b" / "c" / "file");
  EXPECT_TRUE(std::filesystem::is_directory(home.path() / "a" / "b" / "c"));
  ensure_parent_dir("file-without-parent");
  EXPECT_EQ(home_data_dir(), home.path() / ".vantreel");
}

}  // namespace
}  // namespace vantreel::services::tool_config
