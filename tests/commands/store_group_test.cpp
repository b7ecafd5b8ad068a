// The store commands through the dispatcher: the model folders with the folder dialog answered by
// the test; downloads, scans and engine queries with every origin on one loopback server, the
// download folder from the local-model settings and progress as "download-progress".
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include "commands/groups.hpp"
#include "ipc/dispatcher.hpp"
#include "services/local_llm/model_settings.hpp"
#include "services/local_llm/store_services.hpp"
#include "support/fake_app.hpp"
#include "support/file_bytes.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_home.hpp"
#include "support/posix_only.hpp"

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
  VANTREEL_SKIP_ON_WINDOWS("the dialog answers carry bytes that are not UTF-8, which a Windows file name cannot hold");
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

namespace vantreel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordedRequest;
using testing::ScriptedReply;

struct StoreGroup : ::testing::Test {
  testing::TempHome home;
  testing::ScriptedHttpServer server;
  testing::FakeApp app;
  ipc::Dispatcher dispatcher{app, app.runtime(), commands::register_all_groups};
  std::mutex mu;
  std::vector<json> events;
  fs::path downloads = home.path() / "picked";

  void SetUp() override {
    app.states().manage(std::make_shared<std::shared_ptr<services::local_llm::StoreServices>>(
        std::make_shared<services::local_llm::StoreServices>(services::local_llm::StoreOrigins::all_at(server.base_url()))));
    app.events().subscribe([this](std::string_view event, const std::string& payload) {
      std::lock_guard lock(mu);
      if (event == "download-progress") events.push_back(json::parse(payload));
    });
    testing::write_all(home.data_dir() / "config" / "local-model-settings.json",
                       json{{"modelsDirs", json::array()}, {"downloadDir", downloads.string()}}.dump());
    server.set_fallback([](const RecordedRequest&) { return ScriptedReply::text(404, "no"); });
  }
};

TEST_F(StoreGroup, ADownloadLandsInTheChosenFolderAndReportsProgress) {
  std::string bytes(150000, 'g');
  server.on("GET", "/hf/org/model/resolve/main/m.gguf", [&](const RecordedRequest&) { return ScriptedReply::file(bytes); });
  auto reply = testing::invoke_and_wait(dispatcher, "download_model", {{"repo", "org/model"}, {"files", {"m.gguf"}}});
  ASSERT_TRUE(reply.resolved) << reply.text;
  EXPECT_EQ(reply.value(), (downloads / "m.gguf").string());
  EXPECT_EQ(testing::read_all(downloads / "m.gguf"), bytes);
  std::lock_guard lock(mu);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()["status"], "speed_test");
  EXPECT_EQ(events.back(), json::parse(R"({"fileName":"m.gguf","progress":100,"downloaded":150000,"total":150000,"status":"completed"})"));

  auto refused = testing::invoke_and_wait(dispatcher, "download_model", {{"repo", "org/model"}, {"files", {"../m.gguf"}}});
  EXPECT_FALSE(refused.resolved);
  EXPECT_EQ(refused.value(), "invalid file name: ../m.gguf");
  auto empty = testing::invoke_and_wait(dispatcher, "download_model", {{"repo", "org/model"}, {"files", json::array()}});
  EXPECT_EQ(empty.value(), "download_model: empty file list");
}

TEST_F(StoreGroup, PauseCancelAndTheScansAnswer) {
  EXPECT_EQ(testing::invoke_and_wait(dispatcher, "pause_download").text, "null");
  testing::write_all(downloads / "x.gguf.downloading", "part");
  EXPECT_EQ(testing::invoke_and_wait(dispatcher, "cancel_download", {{"files", {"q/x.gguf"}}}).text, "null");
  EXPECT_FALSE(fs::exists(downloads / "x.gguf.downloading"));
  testing::write_all(downloads / "y.gguf", "12");
  auto scanned = testing::invoke_and_wait(dispatcher, "scan_gguf_files", {{"dir", downloads.string()}});
  EXPECT_EQ(scanned.value(),
            json::array({{{"fileName", "y.gguf"}, {"filePath", (downloads / "y.gguf").string()}, {"fileSize", 2}}}));
  EXPECT_EQ(testing::invoke_and_wait(dispatcher, "scan_hf_models", {{"dir", downloads.string()}}).text, "[]");
}

TEST_F(StoreGroup, EngineQueriesNeverFail) {
  VANTREEL_SKIP_ON_WINDOWS("vllm is offered on Linux only");
  auto status = testing::invoke_and_wait(dispatcher, "get_local_engine_status");
  ASSERT_TRUE(status.resolved) << status.text;
  EXPECT_EQ(status.value()["engines"].size(), 3u);
  EXPECT_EQ(status.value()["engines"][0]["latestVersion"], "b8999");
  EXPECT_EQ(testing::invoke_and_wait(dispatcher, "list_engine_release_options", {{"runtime", "llama-server"}}).text, "[]");
  EXPECT_EQ(testing::invoke_and_wait(dispatcher, "get_store_models").text, "[]");
  auto vllm = testing::invoke_and_wait(dispatcher, "install_local_engine", {{"runtime", "vllm"}});
  EXPECT_FALSE(vllm.resolved);
  EXPECT_EQ(vllm.value(), "vllm is not installed by this program; install it with: python3 -m pip install vllm");
}

}  // namespace
}  // namespace vantreel
