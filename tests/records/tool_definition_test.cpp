#include "records/tool_definition.hpp"

#include <gtest/gtest.h>

#include <string>

#include "record_expect.hpp"

namespace vantreel::records {
namespace {

using test::text_error;

TEST(PathsConfig, NameAndCategoryAloneMakeACompleteDefinition) {
  auto r = read_paths_config(R"({"name":"Tool","category":"CLI Code"})");
  ASSERT_TRUE(r.ok()) << r.error();
  PathsConfig expected;
  expected.name = "Tool";
  expected.category = "CLI Code";
  EXPECT_EQ(*r, expected);
  EXPECT_TRUE(r->api_protocol.empty());
  EXPECT_EQ(r->docs, "");
  EXPECT_FALSE(r->require_config_file);
  EXPECT_EQ(r->paths, PlatformPaths{});
  EXPECT_FALSE(r->paths.win32 || r->paths.darwin || r->paths.linux_);
  EXPECT_FALSE(r->install_url || r->skills_path || r->extension_paths || r->install_hints);
}

TEST(PathsConfig, ReadsEveryKeyOfAFullDefinition) {
  const char* text = R"({
    "name": "Tool", "names": {"zh": "工具", "en": "Tool", "en": "Tool 2"}, "category": "Whatever",
    "apiProtocol": ["openai", "anthropic"], "installUrl": "", "docs": "d", "command": "tool",
    "envVar": "TOOL_HOME", "configDir": "~/.tool", "configDirAlt": "~/.tool2", "configFile": "c.json",
    "configFileAlt": "c2.json", "requireConfigFile": true, "detectByConfigDir": true,
    "paths": {"win32": ["a"], "linux": null, "other": {"deep": [1, [2, {"x": null}]]}},
    "skillsPath": {"envVar": "SK", "win32": null, "linux": ["~/s"], "npmModule": "@x/y"},
    "defaultSkillsPath": "~/skills", "extensionPaths": null, "alwaysInstalled": true,
    "version": "1.0", "description": "desc", "launchable": true, "launchType": "uri",
    "launchFile": "f", "noModelConfig": true, "launchUri": "tool://", "website": "w",
    "startCommand": "s", "extensionId": "e", "pythonModule": "p",
    "installHints": {"windowsDisplayNames": ["T"], "macosAppName": "T.app"},
    "NAME": 1, "unknown": [true, false, null]
  })";
  auto r = read_paths_config(text);
  ASSERT_TRUE(r.ok()) << r.error();
  const PathsConfig& p = *r;
  ASSERT_TRUE(p.names);
  EXPECT_EQ(p.names->size(), 2u);
  EXPECT_EQ(p.names->at("en"), "Tool 2");  // the later of a repeated key wins
  EXPECT_EQ(p.category, "Whatever");
  EXPECT_EQ(p.api_protocol, (std::vector<std::string>{"openai", "anthropic"}));
  EXPECT_EQ(p.install_url, std::optional<std::string>(""));  // empty text is not none
  EXPECT_EQ(p.env_var, "TOOL_HOME");
  EXPECT_TRUE(p.require_config_file && p.detect_by_config_dir && p.always_installed && p.launchable &&
              p.no_model_config);
  EXPECT_EQ(p.paths.win32, (std::vector<std::string>{"a"}));
  EXPECT_FALSE(p.paths.linux_);
  ASSERT_TRUE(p.skills_path);
  EXPECT_EQ(p.skills_path->env_var, "SK");
  EXPECT_FALSE(p.skills_path->win32);
  EXPECT_EQ(p.skills_path->npm_module, "@x/y");
  EXPECT_FALSE(p.extension_paths);
  EXPECT_EQ(p.launch_uri, "tool://");
  EXPECT_EQ(p.python_module, "p");
  ASSERT_TRUE(p.install_hints);
  EXPECT_EQ(p.install_hints->windows_display_names, (std::vector<std::string>{"T"}));
  EXPECT_TRUE(p.install_hints->windows_display_name_prefixes.empty());
  EXPECT_FALSE(p.install_hints->windows_publisher);
  EXPECT_EQ(p.install_hints->macos_app_name, "T.app");
}

TEST(PathsConfig, ReadsTheArrayFormOfAll31Values) {
  std::string text = R"(["Tool", null, "IDE", ["x"], null, "", "", null, "", null, "", null, false, false,)"
                     R"( [null, null, ["l"]], null, null, [["e"], null, null], false, "9", null, false,)"
                     R"( null, null, false, null, null, null, null, null, [[], [], null, null]])";
  auto r = read_paths_config(text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->category, "IDE");
  EXPECT_EQ(r->api_protocol, (std::vector<std::string>{"x"}));
  EXPECT_EQ(r->paths.linux_, (std::vector<std::string>{"l"}));
  ASSERT_TRUE(r->extension_paths);
  EXPECT_EQ(r->extension_paths->win32, (std::vector<std::string>{"e"}));
  EXPECT_EQ(r->version, "9");
  ASSERT_TRUE(r->install_hints);
  EXPECT_TRUE(r->install_hints->linux_desktop_names.empty());
}

TEST(PathsConfig, RefusesWithTheReaderMessages) {
  const std::string minimal = R"("name":"T","category":"C")";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"{}", "missing field `name`"},
      {R"({"name":"T"})", "missing field `category`"},
      {R"({"category":"C"})", "missing field `name`"},
      {R"({"Name":"T","category":"C"})", "missing field `name`"},
      {R"({"name":"T","name":5,"category":"C"})", "duplicate field `name`"},
      {"{" + minimal + R"(,"docs":null})", "invalid type: null, expected a string"},
      {"{" + minimal + R"(,"requireConfigFile":null})", "invalid type: null, expected a boolean"},
      {"{" + minimal + R"(,"launchable":"true"})", "invalid type: string \"true\", expected a boolean"},
      {"{" + minimal + R"(,"paths":null})", "invalid type: null, expected struct PlatformPaths"},
      {"{" + minimal + R"(,"apiProtocol":"openai"})", "invalid type: string \"openai\", expected a sequence"},
      {"{" + minimal + R"(,"apiProtocol":null})", "invalid type: null, expected a sequence"},
      {"{" + minimal + R"(,"names":{"en":1}})", "invalid type: integer `1`, expected a string"},
      {"{" + minimal + R"(,"names":["en"]})", "invalid type: sequence, expected a map"},
      {"{" + minimal + R"(,"version":2})", "invalid type: integer `2`, expected a string"},
      {R"({"name":"T","category":7})", "invalid type: integer `7`, expected a string"},
      {"{" + minimal + R"(,"paths":{"linux":"/usr/bin"}})",
       "invalid type: string \"/usr/bin\", expected a sequence"},
      {"{" + minimal + R"(,"paths":{"linux":[1]}})", "invalid type: integer `1`, expected a string"},
      {"{" + minimal + R"(,"paths":{"win32":null,"win32":[]}})", "duplicate field `win32`"},
      {"{" + minimal + R"(,"extensionPaths":[[],[]]})",
       "invalid length 2, expected struct PlatformPaths with 3 elements"},
      {"{" + minimal + R"(,"extensionPaths":"x"})", "invalid type: string \"x\", expected struct PlatformPaths"},
      {"{" + minimal + R"(,"apiProtocol":["a",]})", "trailing comma"},
      {"{" + minimal + R"(,"unknown":{"deep":[1 2]}})", "expected `,` or `]`"},
      {"", "EOF while parsing a value"},
      {" \n\t ", "EOF while parsing a value"},
      {"\xEF\xBB\xBF{}", "expected value"},
      {"null", "invalid type: null, expected struct PathsConfig"},
      {R"("T")", "invalid type: string \"T\", expected struct PathsConfig"},
      {"[]", "invalid length 0, expected struct PathsConfig with 31 elements"},
      {R"(["T"])", "invalid length 1, expected struct PathsConfig with 31 elements"},
      {R"(["T",{},"C"])", "invalid length 4, expected struct PathsConfig with 31 elements"},
      {R"(["T",null,"C",[],null,"","",null])", "invalid length 9, expected struct PathsConfig with 31 elements"},
      {"{" + minimal + "} x", "trailing characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(read_paths_config(c.text)), c.error) << c.text;
  }
}

TEST(PathsConfig, AByteOrderMarkFailsAtTheFirstLine) {
  auto r = read_paths_config("\xEF\xBB\xBF{\"name\":\"T\",\"category\":\"C\"}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "expected value at line 1 column 1");
}

TEST(PathsConfig, AnArrayLongerThan31IsRefused) {
  std::string text = R"(["T",null,"C",[],null,"","",null,"",null,"",null,false,false,{},null,null,null,)"
                     R"(false,null,null,false,null,null,false,null,null,null,null,null,null)";
  EXPECT_EQ(text_error(read_paths_config(text + "]")), "<ok>");
  EXPECT_EQ(text_error(read_paths_config(text + ",null]")), "trailing characters");
}

// The sub-records as the containing record's readers see them: an optional value.
TEST(ToolDefinitionSubRecords, ConfigReadMappingForms) {
  using Opt = std::optional<ConfigReadMapping>;
  auto read = [](std::string_view t) { return read_text<Opt>(t); };

  EXPECT_EQ(*read("null"), Opt{});
  EXPECT_EQ(*read("{}"), Opt(ConfigReadMapping{}));
  EXPECT_EQ(*read("[null,null,null]"), Opt(ConfigReadMapping{}));
  auto two = read(R"({"model":["a.b","c"],"Model":["x"]})");
  ASSERT_TRUE(two.ok() && *two);
  EXPECT_EQ((*two)->model, (std::vector<std::string>{"a.b", "c"}));
  EXPECT_FALSE((*two)->base_url || (*two)->api_key);

  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"model":"a.b"})", "invalid type: string \"a.b\", expected a sequence"},
      {R"({"model":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"model":null,"model":5})", "duplicate field `model`"},
      {"[null,null]", "invalid length 2, expected struct ConfigReadMapping with 3 elements"},
      {"[null,null,null,null]", "trailing characters"},
      {"5", "invalid type: integer `5`, expected struct ConfigReadMapping"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(read(c.text)), c.error) << c.text;
}

TEST(ToolDefinitionSubRecords, SkillsPathAndInstallHintsInsideAPathsFile) {
  const std::string head = R"({"name":"T","category":"C",)";
  auto skills = read_paths_config(head + R"("skillsPath":[null,null,null,["~/.t/skills"],null]})");
  ASSERT_TRUE(skills.ok()) << skills.error();
  EXPECT_EQ(skills->skills_path->linux_, (std::vector<std::string>{"~/.t/skills"}));

  auto hints = read_paths_config(head + R"("installHints":{}})");
  ASSERT_TRUE(hints.ok());
  EXPECT_EQ(hints->install_hints, std::optional<InstallHints>(InstallHints{}));

  auto four = read_paths_config(head + R"("installHints":[["A"],["B"],null,"A.app"]})");
  ASSERT_TRUE(four.ok()) << four.error();
  EXPECT_EQ(four->install_hints->windows_display_name_prefixes, (std::vector<std::string>{"B"}));
  EXPECT_EQ(four->install_hints->macos_app_name, "A.app");
  EXPECT_TRUE(four->install_hints->linux_desktop_names.empty());

  struct Case {
    std::string member;
    std::string error;
  };
  const Case cases[] = {
      {R"("skillsPath":{"envVar":["X"]})", "invalid type: sequence, expected a string"},
      {R"("skillsPath":[null])", "invalid length 1, expected struct SkillsPathConfig with 5 elements"},
      {R"("installHints":"T")", "invalid type: string \"T\", expected struct InstallHints"},
      {R"("installHints":{"windowsDisplayNames":null})", "invalid type: null, expected a sequence"},
      {R"("installHints":{"linuxDesktopNames":null})", "invalid type: null, expected a sequence"},
      {R"("installHints":[])", "invalid length 2, expected struct InstallHints with 5 elements"},
      {R"("installHints":[[]])", "invalid length 2, expected struct InstallHints with 5 elements"},
      {R"("installHints":[[],[],null])", "invalid length 3, expected struct InstallHints with 5 elements"},
      {R"("installHints":[[],[],null,null,[],null])", "trailing characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_error(read_paths_config(head + c.member + "}")), c.error) << c.member;
  }
}

TEST(ConfigMapping, DefaultsAndRefusals) {
  auto empty = read_config_mapping("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->format, "json");
  EXPECT_FALSE(empty->custom);
  EXPECT_EQ(empty->config_file, "");
  EXPECT_FALSE(empty->read);
  EXPECT_FALSE(empty->write);

  auto full = read_config_mapping(
      R"({"docs":"d","configFile":"~/c.json","format":"yaml","custom":true,"read":{"model":["a.b"]},"write":{"a.b":"model"},"extra":1})");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->format, "yaml");
  EXPECT_TRUE(full->custom);
  EXPECT_EQ(full->read->model, std::vector<std::string>{"a.b"});
  EXPECT_EQ(full->write->at("a.b"), "model");
  EXPECT_TRUE(read_config_mapping(R"({"read":null,"write":null})").ok());

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"format":null})", "invalid type: null, expected a string"},
      {R"({"custom":null})", "invalid type: null, expected a boolean"},
      {R"({"docs":"a","docs":"b"})", "duplicate field `docs`"},
      {R"({"write":{"a":1}})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error(read_config_mapping(c.text)), c.error) << c.text;
}

}  // namespace
}  // namespace vantreel::records
