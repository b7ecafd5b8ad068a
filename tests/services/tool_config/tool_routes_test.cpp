#include "services/tool_config/tool_routes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "services/tools/catalogue.hpp"
#include "support/temp_home.hpp"

namespace vantreel::services::tool_config {
namespace {

using namespace std::chrono_literals;

TEST(ToolRoutes, AnApplyWaitsForTheTurnOfTheToolsFiles) {
  testing::TempHome home;
  tools::set_resource_dir(VANTREEL_SOURCE_RESOURCES);
  tools::clear_tool_definitions();
  records::ModelInfo model;
  model.model = "m";
  model.api_key = "sk-k";
  model.base_url = "http://127.0.0.1:9/v1";

  struct Case {
    const char* held;
    const char* applied;
  };
  // Codex and Codex Desktop write the same files, so they share one turn.
  for (const Case c : {Case{"pi", "pi"}, Case{"codex", "codexdesktop"}}) {
    SCOPED_TRACE(c.applied);
    auto turn = take_turn(c.held);
    auto applying = std::async(std::launch::async, [&] { return apply_model_to_tool(c.applied, model); });
    EXPECT_EQ(applying.wait_for(200ms), std::future_status::timeout) << "the apply ran while another held the turn";
    turn.unlock();
    ASSERT_EQ(applying.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(applying.get().success);
  }
  // Another tool's turn does not hold it up.
  auto turn = take_turn("codex");
  auto other = std::async(std::launch::async, [&] { return apply_model_to_tool("pi", model); });
  EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
  tools::reset_resource_dir();
  tools::clear_tool_definitions();
}

TEST(ToolRoutes, PlainToolIds) {
  for (const char* id : {"pi", "vibe-trading", "Tool_1.2"}) EXPECT_TRUE(is_plain_tool_id(id)) << id;
  for (const char* id : {"", ".", "..", "a/b", "a\\b", "c:x", "a b", "t\xc3\xa9", "x\n"})
    EXPECT_FALSE(is_plain_tool_id(id)) << id;
}

}  // namespace
}  // namespace vantreel::services::tool_config
