// The installed Windows layout: this program runs from the folder the install rules filled (beside
// the installed executables), with no resource folder named to it, so it finds the tool
// definitions and the reference documents the way the installed program does.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "commands/groups.hpp"
#include "ipc/dispatcher.hpp"
#include "services/model_manager.hpp"
#include "services/tools/bundled_assets.hpp"
#include "services/tools/catalogue.hpp"
#include "support/fake_app.hpp"
#include "support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace tools = vantreel::services::tools;
using nlohmann::json;

class InstalledLayout : public ::testing::Test {
 protected:
  vantreel::testing::TempHome home;
  vantreel::testing::FakeApp app;
  vantreel::ipc::Dispatcher dispatcher{app, app.runtime(), vantreel::commands::register_all_groups};

  void SetUp() override {
    tools::reset_resource_dir();
    tools::clear_tool_definitions();
  }

  std::pair<bool, std::string> call(const std::string& name, json args = json::object()) {
    vantreel::testing::Answer answer;
    dispatcher.invoke(answer.invocation(name, std::move(args)));
    auto v = answer.wait();
    return {v.resolved, v.json};
  }
};

TEST_F(InstalledLayout, TheResourcesLieBesideTheExecutable) {
  auto exe_dir = vantreel::services::running_executable_dir();
  ASSERT_TRUE(exe_dir);
  ASSERT_TRUE(fs::exists(*exe_dir / "vantreel_test_host.exe")) << "not run from the installed folder";
  auto found = tools::resolve_tools_dir();
  ASSERT_TRUE(found);
  EXPECT_EQ(fs::weakly_canonical(*found), fs::weakly_canonical(*exe_dir / "tools"));

  auto assets = tools::bundled_assets();
  ASSERT_TRUE(assets.ok()) << assets.error();
  EXPECT_FALSE(json::parse((*assets)->install_index)["ids"].empty());
  EXPECT_FALSE((*assets)->task_scripts.empty());
}

TEST_F(InstalledLayout, ScanAndRestoreKnowTheShippedTools) {
  auto [ok, text] = call("scan_tools");
  ASSERT_TRUE(ok) << text;
  std::vector<std::string> ids;
  for (const auto& t : json::parse(text)) ids.push_back(t["id"]);
  for (const char* id : {"codex", "claudecode", "qwencode"}) {
    SCOPED_TRACE(id);
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());
  }

  std::tie(ok, text) = call("restore_tool_to_official", {{"toolId", "codex"}});
  EXPECT_EQ(text.find("Unknown tool"), std::string::npos) << text;

  std::tie(ok, text) = call("get_install_index");
  ASSERT_TRUE(ok) << text;
  EXPECT_FALSE(json::parse(text)["ids"].empty());
}

}  // namespace
