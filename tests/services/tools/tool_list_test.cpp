#include "services/tools/tool_list.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_bin.hpp"
#include "support/fake_registry.hpp"
#include "support/log_capture.hpp"
#include "tools_fixture.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::tools::test {
namespace {

using namespace std::chrono_literals;

class ToolList : public ToolsFixture {
 protected:
  testing::FakeBin bin{true};
  testing::FakeRegistry registry;
};

// Four fake tools (a version, a hang, a failing exit, garbage) and their real config files: the
// list keeps the definition order whatever finishes first, with each tool's facts.
TEST_F(ToolList, DetectsAllAtOnceInDefinitionOrder) {
  VANTREEL_SKIP_ON_WINDOWS("the fakes are batch files found through PATHEXT (name.CMD); the expected paths name POSIX scripts");
  bin.add_script("versioned", "echo 'versioned 1.2.3'");
  bin.add_script("hanging", "sleep 30");
  bin.add_script("failing", "echo 'failing 4.5.6' >&2; exit 2");
  bin.add_script("noisy", "printf 'Usage: noisy [options]\\n\\033[1mno version\\033[0m\\n'");
  for (const char* id : {"versioned", "hanging", "failing", "noisy"}) {
    add_tool(id, std::string(R"({"name": ")") + id + R"(", "category": "CLI", "command": ")" + id +
                     R"(", "configFile": "~/.)" + id + R"(/config.json"})",
             R"({"read": {"model": ["model.id", "model"]}})");
    write(home.path() / ("." + std::string(id)) / "config.json", std::string(R"({"model": ")") + id + R"(-model"})");
  }
  add_tool("absent", R"({"name": "Absent", "category": "IDE", "command": "absent-tool"})");
  const auto order = load_tool_definitions(false);

  testing::LogCapture log;
  auto start = std::chrono::steady_clock::now();
  auto list = scan_tools(DetectionOptions{&registry, 500ms});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 2500ms) << "the probes run side by side";

  ASSERT_EQ(list.size(), order.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto& t = list[i];
    SCOPED_TRACE(t.id);
    EXPECT_EQ(t.id, order[i].id);
    if (t.id == "absent") {
      EXPECT_FALSE(t.installed);
      EXPECT_FALSE(t.config_path);
      continue;
    }
    EXPECT_TRUE(t.installed);
    EXPECT_EQ(t.detected_path, (bin.dir() / t.id).string());
    EXPECT_EQ(t.config_path, (home.path() / ("." + t.id) / "config.json").string());
    EXPECT_EQ(t.active_model, t.id + "-model");
    const std::optional<std::string> version = t.id == "versioned" ? "1.2.3" : t.id == "failing" ? "4.5.6" : std::optional<std::string>();
    EXPECT_EQ(t.version, version);
  }
  EXPECT_TRUE(log.contains("[ToolManager] Scan complete: 5 tools found"));

  auto json = nlohmann::json::parse(tool_list_json(list));
  ASSERT_TRUE(json.is_array());
  EXPECT_EQ(json.size(), 5u);
}

TEST_F(ToolList, EachScanRereadsTheFolder) {
  EXPECT_EQ(tool_list_json(scan_tools(DetectionOptions{&registry})), "[]");
  add_tool("late", R"({"name": "Late", "category": "Game", "alwaysInstalled": true})");
  auto list = scan_tools(DetectionOptions{&registry});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "late");
}

}  // namespace
}  // namespace vantreel::services::tools::test
