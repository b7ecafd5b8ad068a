#include "services/tools/user_projects.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/secret_envelope.hpp"
#include "tools_fixture.hpp"

namespace vantreel::services::tools::test {
namespace {

using nlohmann::json;

class UserProjects : public ToolsFixture {
 protected:
  std::filesystem::path file = home.path() / "proj" / "models.json";
};

TEST_F(UserProjects, SetsTheFourKeysAndKeepsTheRest) {
  write(file, R"({"modelId": "old", "temperature": 0.7})");
  auto model = project_model_from_json(json{{"model", "m1"}, {"baseUrl", "b1"}, {"name", "ignored"}});
  ASSERT_TRUE(model);
  ASSERT_TRUE(apply_user_project_model(file, *model));
  EXPECT_EQ(read(file), "{\n  \"anthropicUrl\": \"\",\n  \"apiKey\": \"\",\n  \"baseUrl\": \"b1\",\n  \"modelId\": \"m1\",\n  \"temperature\": 0.7\n}");
}

TEST_F(UserProjects, NewFileInANewFolderWithTheKeyDeciphered) {
  auto sealed = encrypt_api_key("sk-plain");
  ASSERT_TRUE(sealed);
  auto deep = home.path() / "new" / "deeper" / "models.json";
  ASSERT_TRUE(apply_user_project_model(deep, {"m", "b", "a", *sealed}));
  EXPECT_EQ(json::parse(read(deep)), (json{{"modelId", "m"}, {"baseUrl", "b"}, {"anthropicUrl", "a"}, {"apiKey", "sk-plain"}}));
  ASSERT_TRUE(apply_user_project_model(deep, {"m", "b", "a", "enc:v1:00"}));
  EXPECT_EQ(json::parse(read(deep))["apiKey"], "enc:v1:00");
}

TEST_F(UserProjects, FilesThatAreNotAnObjectAreRefusedAndLeftAlone) {
  for (const char* text : {"[1, 2]", "{broken", "\"text\"", "null", ""}) {
    SCOPED_TRACE(text);
    write(file, text);
    auto r = apply_user_project_model(file, {"m", "", "", ""});
    EXPECT_FALSE(r);
    EXPECT_EQ(read(file), text);
  }
  auto folder = home.path() / "proj" / "dir.json";
  std::filesystem::create_directories(folder);
  EXPECT_FALSE(apply_user_project_model(folder, {"m", "", "", ""}));
  EXPECT_FALSE(project_model_from_json(json{{"model", 5}}));
  EXPECT_TRUE(project_model_from_json(json{{"model", nullptr}}));
}

TEST_F(UserProjects, FolderToOpenIsCanonical) {
  std::filesystem::create_directories(home.path() / "a" / "b");
  write(home.path() / "a" / "f.txt", "x");
  EXPECT_EQ(folder_to_open((home.path() / "a" / "b" / ".." / "b").string()).value(),
            std::filesystem::canonical(home.path() / "a" / "b").string());
  EXPECT_EQ(folder_to_open((home.path() / "a" / "f.txt").string()).value(),
            std::filesystem::canonical(home.path() / "a" / "f.txt").string());
  auto missing = folder_to_open((home.path() / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Path does not exist: " + (home.path() / "none").string());
}

}  // namespace
}  // namespace vantreel::services::tools::test
