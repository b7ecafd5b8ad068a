// download_and_install_update through the dispatcher: events to the front end, the exit request.
#include <gtest/gtest.h>

#include <mutex>

#include "commands/groups.hpp"
#include "ipc/dispatcher.hpp"
#include "services/update/update_index.hpp"
#include "services/update/update_service.hpp"
#include "support/fake_app.hpp"
#include "support/signed_release.hpp"
#include "support/temp_home.hpp"

namespace vantreel {
namespace {

namespace fs = std::filesystem;
using services::update::UpdateService;
using testing::ScriptedReply;
using testing::SignedRelease;

struct UpdateCommand : ::testing::Test {
  testing::TempHome home;
  fs::path marker = home.path() / "marker";
  SignedRelease release{home.path() / "keys"};
  testing::FakeApp app;
  ipc::Dispatcher dispatcher{app, app.runtime(), commands::register_all_groups};
  std::mutex mu;
  std::vector<std::string> events;

  void SetUp() override {
    fs::create_directories(home.path() / "tmp");
    app.states().manage(std::make_shared<std::shared_ptr<UpdateService>>(
        std::make_shared<UpdateService>(release.sources(home.path() / "tmp"))));
    app.events().subscribe([this](std::string_view event, const std::string& payload) {
      std::lock_guard lock(mu);
      if (event == "self-update-progress") events.push_back(payload);
    });
  }
  void publish(const std::string& installer) {
    std::string index = release.index_for("2.0.0", installer);
    std::string file = services::update::installer_file_name("2.0.0");
    release.server().on("GET", SignedRelease::release_path("2.0.0", services::update::index_file_name("2.0.0")),
                        [index](const auto&) { return ScriptedReply::json(200, index); });
    for (const auto& path : {SignedRelease::release_path("2.0.0", file), SignedRelease::mirror_path(file)})
      release.server().on("GET", path, [installer](const auto&) { return ScriptedReply::file(installer); });
  }
};

TEST_F(UpdateCommand, ExitsWithZeroAfterTheInstallerStarted) {
  std::string installer = SignedRelease::installer_script(marker);
  publish(installer);
  auto reply = testing::invoke_and_wait(dispatcher, "download_and_install_update", {{"version", "2.0.0"}});
  ASSERT_TRUE(reply.resolved) << reply.text;
  EXPECT_EQ(reply.text, "null");
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});
  std::lock_guard lock(mu);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), R"({"status":"speed_test","percent":0})");
  EXPECT_EQ(events[events.size() - 2], R"({"status":"downloading","percent":100})");
  EXPECT_EQ(events.back(), R"({"status":"launching","percent":100})");
}

TEST_F(UpdateCommand, AnInstallerThatFailsAtOnceLeavesTheProgramRunning) {
  publish("#!/bin/sh\nexit 1\n");
  auto reply = testing::invoke_and_wait(dispatcher, "download_and_install_update", {{"version", "2.0.0"}});
  EXPECT_FALSE(reply.resolved);
  EXPECT_EQ(reply.value(), "failed to launch installer: the installer exited with code 1");
  EXPECT_TRUE(app.exit_codes.empty());
}

}  // namespace
}  // namespace vantreel
