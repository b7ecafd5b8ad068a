#include "records/model_info.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vantreel::records {
namespace {

TEST(ModelInfo, ReadsOnlyWellTypedMembers) {
  auto empty = read_value<ModelInfo>(nlohmann::json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ModelInfo{});

  auto full = read_value<ModelInfo>(nlohmann::json::parse(
      R"({"id": "x", "name": "N", "model": "m", "baseUrl": "u", "apiKey": "k", "relayMode": null,
          "responsesPassthrough": true, "oneMContext": false})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->name, "N");
  EXPECT_EQ(full->model, "m");
  EXPECT_FALSE(full->relay_mode.has_value());
  EXPECT_FALSE(ModelInfo::on(full->relay_mode));
  EXPECT_TRUE(ModelInfo::on(full->responses_passthrough));
  EXPECT_FALSE(ModelInfo::on(full->one_m_context));

  for (const char* bad : {R"({"relayMode": "true"})", R"({"model": 5})", R"({"name": "a", "name": "b"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_text<ModelInfo>(bad));
  }
}

TEST(ModelInfo, WritesSetMembersInDeclarationOrder) {
  ModelInfo m;
  m.relay_mode = true;
  m.name = "n";
  m.base_url = "u";
  EXPECT_EQ(write_compact(m), R"({"name":"n","baseUrl":"u","relayMode":true})");
  EXPECT_EQ(write_compact(ToolConfigResult::failure("Unknown tool: x")), R"({"success":false,"message":"Unknown tool: x"})");
}

}  // namespace
}  // namespace vantreel::records
