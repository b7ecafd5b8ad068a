// The model-folder commands through the dispatcher, with the folder dialog answered by the test.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/groups.hpp"
#include "ipc/dispatcher.hpp"
#include "services/local_llm/model_settings.hpp"
#include "support/fake_app.hpp"
#include "support/temp_home.hpp"

namespace {

using nlohmann::json;
using vantreel::testing::Answer;
namespace local_llm = vantreel::services::local_llm;

class StoreGroupTest : public ::testing::Test {
 protected:
  vantreel::testing::TempHome home;
  vantreel::testing::FakeApp app;
  vantreel::ipc::Dispatcher dispatcher{app, app.runtime(), vantreel::commands::register_all_groups};
  std::string models = (home.path() / "Models").string();

  json call(const std::string& name, json args = json::object()) {
    Answer answer;
    dispatcher.invoke(answer.invocation(name, std::move(args)));
    auto v = answer.wait();
    EXPECT_TRUE(v.resolved) << name << ": " << v.json;
    return json::parse(v.json);
  }
};

TEST_F(StoreGroupTest, FoldersThroughTheDialog) {
  EXPECT_EQ(call("get_models_dirs"), json({models}));
  EXPECT_EQ(call("get_download_dir"), json(models));

  // Cancelled: the current list, nothing written.
  app.folder_answers = {std::nullopt};
  EXPECT_EQ(call("add_models_dir"), json({models}));
  EXPECT_FALSE(std::filesystem::exists(local_llm::model_settings_path()));

  // A folder name that is not UTF-8 arrives repaired.
  app.folder_answers = {std::filesystem::path("/m/a"), std::filesystem::path("/m/b\xff"), std::filesystem::path("/m/a")};
  EXPECT_EQ(call("add_models_dir"), json({"/m/a"}));
  EXPECT_EQ(call("add_models_dir"), json({"/m/a", "/m/b\xef\xbf\xbd"}));
  EXPECT_EQ(call("add_models_dir"), json({"/m/a", "/m/b\xef\xbf\xbd"}));
  EXPECT_EQ(call("remove_models_dir", {{"dir", "/m/a"}}), json({"/m/b\xef\xbf\xbd"}));
  EXPECT_EQ(call("remove_models_dir", {{"dir", "/m/b\xef\xbf\xbd"}}), json({models}));

  app.folder_answers = {std::nullopt, std::filesystem::path("/dl")};
  EXPECT_EQ(call("set_download_dir"), json(models));
  EXPECT_EQ(call("set_download_dir"), json("/dl"));
  EXPECT_EQ(call("get_download_dir"), json("/dl"));
  EXPECT_EQ(app.folder_titles, (std::vector<std::string>{"Select Models Directory", "Select Models Directory",
                                                         "Select Models Directory", "Select Models Directory",
                                                         "Select Download Directory", "Select Download Directory"}));
}

}  // namespace
