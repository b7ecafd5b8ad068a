#include "services/tool_config/mimocode_config.hpp"

#include <gtest/gtest.h>

#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "golden.hpp"
#include "writer_fixture.hpp"

namespace vantreel::services::tool_config {
namespace {

namespace fs = std::filesystem;
using testing::model_info;
using testing::read_all;
using testing::write_all;

struct MimoFiles {
  fs::path jsonc, json, relay;
  explicit MimoFiles(const testing::TempHome& home)
      : jsonc(home.path() / ".config" / "mimocode" / "mimocode.jsonc"),
        json(home.path() / ".config" / "mimocode" / "mimocode.json"),
        relay(home.data_dir() / "mimocode.json") {}
};

TEST(MimoCodeWriter, WritesTheChosenFileOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> jsonc, json;
    const char* golden;
    bool writes_jsonc;
  } cases[] = {
      {"fresh install: a new mimocode.json", std::nullopt, std::nullopt, "mimocode/after_fresh.json", false},
      {"only mimocode.json: read with comments, rewritten in place", std::nullopt,
       "{\n  // mine\n  \"$schema\": null,\n  \"theme\": \"x\"\n}", "mimocode/after_json.json", false},
      {"both: only the jsonc", R"({"theme": "jsonc"})", R"({"theme": "json"})", "mimocode/after_both.jsonc", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    MimoFiles files(home);
    if (c.jsonc) write_all(files.jsonc, *c.jsonc);
    if (c.json) write_all(files.json, *c.json);
    auto result = apply_mimocode(model_info("mimo-v2", "MiMo", "https://mimo.example/v1", "sk-mimo"));
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(result.message, "Model \"MiMo\" configured for MiMo Code. Restart `mimo` or use /models to select vantreel/mimo-v2.");
    testing::expect_golden(read_all(c.writes_jsonc ? files.jsonc : files.json), c.golden);
    if (c.writes_jsonc && c.json) {
      EXPECT_EQ(read_all(files.json), *c.json);
    }
    EXPECT_FALSE(fs::exists(files.relay));
    EXPECT_EQ(mimocode_applied_model(), "mimo-v2");
  }
}

TEST(MimoCodeWriter, UnparsableFileAndEmptyIdChangeNothing) {
  testing::TempHome home;
  MimoFiles files(home);
  const std::string bytes = "{\"a\": 1,}";
  write_all(files.jsonc, bytes);
  EXPECT_FALSE(apply_mimocode(model_info("m", "n", "https://p/v1", "k")).success);
  EXPECT_EQ(read_all(files.jsonc), bytes);
  EXPECT_EQ(apply_mimocode(model_info("", "n", "https://p/v1", "k")),
            records::ToolConfigResult::failure("Model ID is empty, cannot apply config"));
  auto restored = restore_mimocode();
  EXPECT_EQ(restored, records::ToolConfigResult::failure("Failed to parse MiMo Code config: " + files.jsonc.string()));
  EXPECT_EQ(read_all(files.jsonc), bytes);
}

TEST(MimoCodeRestore, RoundTripAndShapes) {
  {
    SCOPED_TRACE("apply then restore gives the bytes back");
    testing::TempHome home;
    MimoFiles files(home);
    const std::string canonical = "{\n  \"$schema\": \"https://x/config.json\",\n  \"provider\": {},\n  \"theme\": \"x\"\n}";
    write_all(files.json, canonical);
    write_all(files.relay, "{}");
    ASSERT_TRUE(apply_mimocode(model_info("m", "n", "https://p/v1", "k")).success);
    EXPECT_EQ(restore_mimocode(), records::ToolConfigResult::ok("MiMo Code restored - Vantreel provider removed."));
    EXPECT_EQ(read_all(files.json), canonical);
    EXPECT_FALSE(fs::exists(files.relay));
    EXPECT_EQ(read_mimocode_model(), std::nullopt);
  }
  const std::string already = "MiMo Code already at defaults - no config file to update.";
  for (const char* untouched : {"", "{ /* mine */ \"model\": \"o/m\" }"}) {
    SCOPED_TRACE(untouched);
    testing::TempHome home;
    MimoFiles files(home);
    if (*untouched) write_all(files.jsonc, untouched);
    EXPECT_EQ(restore_mimocode(), records::ToolConfigResult::ok(already));
    if (*untouched) {
      EXPECT_EQ(read_all(files.jsonc), untouched);
    }
  }
}

TEST(MimoCodeReader, ReadsEachShape) {
  struct Case {
    const char* name;
    const char* jsonc;
    const char* json;
    std::optional<std::string> model, applied;
  } cases[] = {
      {"none", nullptr, nullptr, std::nullopt, std::nullopt},
      {"jsonc with comments", "{// c\n\"model\": \"vantreel/a\", \"provider\": {\"vantreel\": {}}}", nullptr, "a", "a"},
      {"json when the jsonc names none", R"({"model": "x"})", R"({"model": "o/b", "provider": {"o": {}}})", "b",
       std::nullopt},
      {"exactly vantreel/", R"({"model": "vantreel/"})", nullptr, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    MimoFiles files(home);
    if (c.jsonc) write_all(files.jsonc, c.jsonc);
    if (c.json) write_all(files.json, c.json);
    auto info = read_mimocode_model();
    EXPECT_EQ(info ? info->model : std::nullopt, c.model);
    EXPECT_EQ(mimocode_applied_model(), c.applied);
  }
}

}  // namespace
}  // namespace vantreel::services::tool_config
