#include "services/tools/catalogue.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "tools_fixture.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::tools::test {
namespace {

using testing::LogCapture;

constexpr const char* kCodex = R"({"name": "Codex", "category": "CLI", "command": "codex", "configFile": "~/.codex/config.toml",
  "paths": {"win32": ["C:\\own\\codex.exe"], "linux": ["/opt/own/codex", "/usr/local/bin/codex"]}})";

using Catalogue = ToolsFixture;

TEST_F(Catalogue, LoadsToolFoldersFromTheResourceFoldersToolsSubfolder) {
  LogCapture log;
  add_tool("codex", kCodex);
  add_tool("nomapping", R"({"name": "N", "category": "IDE"})", "{}", "other.json");  // no mapping file: skipped silently
  add_tool("nocategory", R"({"name": "N"})");
  write(tools_dir / "plain.json", "{}");

  auto defs = load_tool_definitions(true);
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].id, "codex");
  EXPECT_EQ(defs[0].tool_dir, (tools_dir / "codex").string());
  EXPECT_EQ(defs[0].config_mapping.config_file, "~/.codex/config.toml");  // filled from paths.json
  EXPECT_TRUE(log.contains("[ToolManager] Found tools dir (subdirectory): " + tools_dir.string()));
  EXPECT_TRUE(log.contains("[ToolManager] Loaded tool: codex (Codex) | start_command=None, command=codex"));
  EXPECT_TRUE(log.contains("[ToolManager] Failed to parse nocategory/paths.json: missing field `category` at line 1 column 13"));
  EXPECT_TRUE(log.contains("[ToolManager] Loaded 1 tool definitions"));
}

TEST_F(Catalogue, ModelsJsonWinsOverConfigJson) {
  write(tools_dir / "t" / "paths.json", R"({"name": "T", "category": "IDE", "configFile": "~/t.json"})");
  write(tools_dir / "t" / "config.json", R"({"format": "yaml"})");
  write(tools_dir / "t" / "models.json", R"({"modelId": "", "baseUrl": "", "anthropicUrl": "", "apiKey": ""})");
  auto defs = load_tool_definitions(false);
  ASSERT_EQ(defs.size(), 1u);
  const auto& m = defs[0].config_mapping;
  EXPECT_EQ(m.format, "json");
  EXPECT_FALSE(m.custom);
  EXPECT_EQ(m.config_file, "~/t.json");
  EXPECT_FALSE(m.read);
  EXPECT_FALSE(m.write);
}

TEST_F(Catalogue, StartCommandIsLoggedAsAnEscapedOption) {
  LogCapture log;
  add_tool("a", R"({"name": "A", "category": "IDE", "startCommand": "codex --x \"q\\p\""})");
  ASSERT_EQ(load_tool_definitions(false).size(), 1u);
  EXPECT_TRUE(log.contains(R"([ToolManager] Loaded tool: a (A) | start_command=Some("codex --x \"q\\p\""), command=)"));
}

// The last place looked at is "tools" in the working folder: the lookups below run from a folder
// of the test's own, so that a "tools" folder wherever the program was started from (the source
// tree has one) cannot answer them.
class InWorkingDir {
 public:
  explicit InWorkingDir(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
  }
  ~InWorkingDir() { std::filesystem::current_path(saved_); }
  InWorkingDir(const InWorkingDir&) = delete;
  InWorkingDir& operator=(const InWorkingDir&) = delete;

 private:
  std::filesystem::path saved_;
};

TEST_F(Catalogue, ResourceFolderHoldingToolFoldersIsTheToolsFolder) {
  VANTREEL_SKIP_ON_WINDOWS("the Windows build folder holds the shipped tools beside the test program");
  InWorkingDir cwd(home.path() / "cwd");
  auto direct = home.path() / "direct";
  write(direct / "x" / "paths.json", "{}");
  set_resource_dir(direct);
  EXPECT_EQ(resolve_tools_dir(), direct);

  auto files_only = home.path() / "files";
  write(files_only / "a.txt", "x");
  set_resource_dir(files_only);
  {
    LogCapture log;
    EXPECT_EQ(resolve_tools_dir(), std::nullopt);  // nothing beside the test program either
    EXPECT_TRUE(log.contains("[ToolManager] Cannot find tools directory"));
  }

  // Then a "tools" folder in the working folder answers, as the relative path.
  std::filesystem::create_directories(home.path() / "cwd" / "tools");
  EXPECT_EQ(resolve_tools_dir(), std::filesystem::path("tools"));
}

TEST_F(Catalogue, OverridesGoFirstOnceEachAndMatchIdsExactly) {
  VANTREEL_SKIP_ON_WINDOWS("the overrides are checked against the Linux paths");
  LogCapture log;
  add_tool("codex", kCodex);
  add_tool("aider", R"({"name": "Aider", "category": "CLI"})");
  write_overrides(R"({
    "_comment": "ignored",
    "codex": ["/usr/local/bin/codex", "~/bin/codex", 3, "  "],
    "Codex": "/nope",
    "aider": "~/bin/aider",
    "blank": " \t",
    "empty": [],
    "numbers": [1, 2],
    "unknown": "/x"
  })");
  auto defs = load_tool_definitions(true);
  ASSERT_EQ(defs.size(), 2u);
  for (const auto& d : defs) {
    SCOPED_TRACE(d.id);
    auto expected = d.id == "codex" ? std::vector<std::string>{"/usr/local/bin/codex", "~/bin/codex", "/opt/own/codex"}
                                    : std::vector<std::string>{"~/bin/aider"};  // present though it had none
    EXPECT_EQ(d.paths_config.paths.linux_, expected);
  }
  // codex, Codex, aider and unknown: keys without a tool count, empty ones do not.
  EXPECT_TRUE(log.contains("[ToolManager] Applied user path overrides for 4 tool(s)"));

  auto plain = load_tool_definitions(false);
  for (const auto& d : plain) {
    if (d.id == "codex") {
      EXPECT_EQ(d.paths_config.paths.linux_->size(), 2u);
    }
  }
}

TEST_F(Catalogue, BadOverrideFilesAreReportedIgnoredAndLeftAlone) {
  add_tool("codex", kCodex);
  struct Case {
    const char* text;
    const char* warning_start;  // nullptr: no warning
  } cases[] = {
      {"[\"/x\"]", nullptr},
      {"{broken", "[ToolManager] ~/.vantreel/tool-paths.json is not valid JSON — ignoring overrides: "},
      {"\"text\"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_overrides(c.text);
    LogCapture log;
    auto defs = load_tool_definitions(true);
    ASSERT_EQ(defs.size(), 1u);
    EXPECT_EQ(defs[0].paths_config.paths.linux_->size(), 2u);
    bool warned = false;
    for (const auto& m : log.messages()) warned = warned || (c.warning_start && m.rfind(c.warning_start, 0) == 0);
    EXPECT_EQ(warned, c.warning_start != nullptr);
    EXPECT_EQ(read(home.data_dir() / "tool-paths.json"), c.text);
  }
#ifndef _WIN32
  if (::geteuid() != 0) {  // root reads any file (and Windows has no unreadable mode bits)
    write_overrides(R"({"codex": "/mine"})");
    std::filesystem::permissions(home.data_dir() / "tool-paths.json", std::filesystem::perms::none);
    LogCapture log;
    auto defs = load_tool_definitions(true);
    ASSERT_EQ(defs.size(), 1u);
    bool warned = false;
    for (const auto& m : log.messages()) warned = warned || m.find("tool-paths.json cannot be read") != std::string::npos;
    EXPECT_TRUE(warned);
  }
#endif
}

TEST_F(Catalogue, CacheHoldsUntilCleared) {
  add_tool("a", R"({"name": "A", "category": "IDE"})");
  EXPECT_EQ(get_tool_definitions().size(), 1u);
  add_tool("b", R"({"name": "B", "category": "IDE"})");
  EXPECT_EQ(get_tool_definitions().size(), 1u);
  EXPECT_EQ(find_tool_definition("b"), std::nullopt);
  clear_tool_definitions();
  EXPECT_EQ(get_tool_definitions().size(), 2u);
  EXPECT_TRUE(find_tool_definition("b"));
  EXPECT_FALSE(find_tool_definition("B"));
}

}  // namespace
}  // namespace vantreel::services::tools::test
