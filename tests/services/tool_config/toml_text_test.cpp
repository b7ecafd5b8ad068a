#include "services/tool_config/toml_text.hpp"

#include <gtest/gtest.h>

namespace vantreel::services::tool_config {
namespace {

constexpr std::string_view kSection = "model_providers.OpenAI";

TEST(TomlText, StringsAreEscapedSoNoValueLeavesItsLine) {
  struct Case {
    const char* value;
    const char* written;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {"\x01\x7F\x1F", "\"\\u0001\\u007f\\u001f\""},
      {"http://x/#]", "\"http://x/#]\""},
      {"ünï", "\"ünï\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(toml_string(c.value), c.written);
    // Whatever the value, it reads back unchanged from the one line it was written to.
    std::string text = set_toml_section_string("", kSection, "base_url", c.value);
    EXPECT_EQ(text.find('\n', text.find('\n') + 1), std::string::npos);
    EXPECT_EQ(read_toml_section_value(text, kSection, "base_url"), c.value);
    std::string top = toml_set_top_level_string("", "model", c.value);
    EXPECT_EQ(toml_top_level_value(top, "model"), c.value);
  }
}

TEST(TomlText, TopLevelSettersReplaceInPlaceOrInsertBeforeTheFirstTable) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  } cases[] = {
      {"empty", "", "model = \"m\""},
      {"replace keeps position", "a = 1\nmodel=\"old\" # c\nb = 2\n", "a = 1\nmodel = \"m\"\nb = 2"},
      {"insert after blank, before table", "a = 1\n\n[t]\nmodel = \"x\"", "a = 1\n\nmodel = \"m\"\n[t]\nmodel = \"x\""},
      {"table first", "[t]\nk = 1", "model = \"m\"\n[t]\nk = 1"},
      {"comment never matches", "# model = \"c\"\n", "# model = \"c\"\nmodel = \"m\""},
      {"crlf becomes lf", "a = 1\r\nb = 2\r\n", "a = 1\nb = 2\nmodel = \"m\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toml_set_top_level_string(c.text, "model", "m"), c.expected);
  }
  EXPECT_EQ(set_toml_top_level_raw("x = 1\n[t]", "n", "5"), "x = 1\nn = 5\n[t]");
}

TEST(TomlText, ValuesSpreadOverLinesAreNeverTakenForTablesOrKeys) {
  // A top-level array of arrays and a multi-line string: their inner lines look like a table
  // header and like keys, but belong to the values.
  const std::string text =
      "notify = [\n"
      "  [\"a\", \"b\"],\n"
      "]\n"
      "instructions = \"\"\"\n"
      "model = \"inside\"\n"
      "[model_providers.OpenAI]\n"
      "base_url = \"inside\"\n"
      "\"\"\"\n"
      "[mcp_servers.x]\n"
      "command = \"npx\"";
  EXPECT_EQ(toml_top_level_value(text, "model"), "");
  EXPECT_EQ(read_toml_section_value(text, kSection, "base_url"), "");
  EXPECT_EQ(toml_set_top_level_string(text, "model", "m"),
            "notify = [\n  [\"a\", \"b\"],\n]\ninstructions = \"\"\"\nmodel = \"inside\"\n[model_providers.OpenAI]\n"
            "base_url = \"inside\"\n\"\"\"\nmodel = \"m\"\n[mcp_servers.x]\ncommand = \"npx\"");
  // Replacing a key whose value spans lines replaces all of its lines.
  EXPECT_EQ(toml_set_top_level_string("instructions = '''\nline\n'''\nb = 1", "instructions", "short"),
            "instructions = \"short\"\nb = 1");
}

TEST(TomlText, SectionSettersFollowTheTableTheyName) {
  // Missing table: appended after one empty line; keys added to it stand in reverse call order.
  std::string text = "a = 1";
  for (const char* key : {"name", "base_url", "wire_api"}) text = set_toml_section_string(text, kSection, key, key);
  EXPECT_EQ(text, "a = 1\n\n[model_providers.OpenAI]\nwire_api = \"wire_api\"\nbase_url = \"base_url\"\nname = \"name\"");
  EXPECT_EQ(set_toml_section_string("", kSection, "k", "v"), "[model_providers.OpenAI]\nk = \"v\"");

  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  } cases[] = {
      {"replaced in place, second copy kept", "[model_providers.OpenAI]\na = 1\nk=\"old\"\nk = \"dup\"",
       "[model_providers.OpenAI]\na = 1\nk = \"v\"\nk = \"dup\""},
      {"only inside its own table", "k = \"top\"\n[other]\nk = \"o\"\n[model_providers.OpenAI]\nx = 1",
       "k = \"top\"\n[other]\nk = \"o\"\n[model_providers.OpenAI]\nk = \"v\"\nx = 1"},
      // A header written with blanks, quotes or a comment is the same table: no second header,
      // which would make the file invalid.
      {"header with comment", "[model_providers.OpenAI] # mine\nk = \"old\"", "[model_providers.OpenAI] # mine\nk = \"v\""},
      {"header spelled otherwise", "[ model_providers . \"OpenAI\" ]\nx = 1", "[ model_providers . \"OpenAI\" ]\nk = \"v\"\nx = 1"},
      // A following table ends the section even when its header carries a comment.
      {"next header with comment", "[model_providers.OpenAI]\n[profiles.p] # c\nk = \"p\"",
       "[model_providers.OpenAI]\nk = \"v\"\n[profiles.p] # c\nk = \"p\""},
      {"array of tables is another table", "[[model_providers.OpenAI]]\nk = 1",
       "[[model_providers.OpenAI]]\nk = 1\n\n[model_providers.OpenAI]\nk = \"v\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(set_toml_section_string(c.text, kSection, "k", "v"), c.expected);
  }
}

TEST(TomlText, ReadersDecodeValuesAndDropComments) {
  struct Case {
    const char* line;
    const char* value;
  } cases[] = {
      {"k = \"http://x\" # note", "http://x"},
      {"k=\"a\\\"b\\\\c\\u00e9\"", "a\"b\\c\xC3\xA9"},
      {"k = 'C:\\path' # c", "C:\\path"},
      {"k = \"\"", ""},
      {"k = 1000000 # c", "1000000"},
      {"k = true", "true"},
      {"k = \"unterminated", "\"unterminated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(read_toml_section_value(std::string("[s]\n") + c.line, "s", "k"), c.value);
    EXPECT_EQ(toml_top_level_value(c.line, "k"), c.value);
  }
  // Repeated headers open the table again; keys elsewhere are not found.
  EXPECT_EQ(read_toml_section_value("[s]\na = 1\n[t]\nk = 2\n[s]\nk = 3", "s", "k"), "3");
  EXPECT_EQ(read_toml_section_value("k = 1\n[t]\nk = 2", "s", "k"), "");
  EXPECT_EQ(toml_top_level_value("# k = 1\nk=2", "k"), "2");
  EXPECT_EQ(toml_top_level_value("[t]\nk = 1", "k"), "");
}

TEST(TomlText, RemoveSectionDropsEveryCopyAndTrailingBlanks) {
  EXPECT_EQ(remove_toml_section("a = 1\n\n[models]\nx = 1\n[keep]\ny = 2\n\n[models]\nz = 3\n\n", "[models]"),
            "a = 1\n\n[keep]\ny = 2");
  EXPECT_EQ(remove_toml_section("[models]\nx = 1\n", " [models] "), "");
  EXPECT_EQ(remove_toml_section("[models.sub]\nx = 1", "[models]"), "[models.sub]\nx = 1");
}

}  // namespace
}  // namespace vantreel::services::tool_config
