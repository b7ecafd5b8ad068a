// The model and secret commands, end to end through the dispatcher.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands/groups.hpp"
#include "ipc/dispatcher.hpp"
#include "services/model_directory.hpp"
#include "services/model_manager.hpp"
#include "support/fake_app.hpp"
#include "support/scripted_http_server.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using vantreel::testing::read_all;
using vantreel::testing::write_all;
using namespace std::chrono_literals;
using nlohmann::json;
using vantreel::testing::Answer;
using vantreel::testing::ScriptedHttpServer;
using vantreel::testing::ScriptedReply;

namespace {

class ModelCommandsTest : public ::testing::Test {
 protected:
  vantreel::testing::TempHome home;
  vantreel::testing::FakeApp app;
  vantreel::ipc::Dispatcher dispatcher{app, app.runtime(), vantreel::commands::register_all_groups};

  void SetUp() override {
    // No built-in list from beside the test binary, and short probe limits.
    app.states().manage(std::make_shared<vantreel::services::ModelManagerOptions>(vantreel::services::ModelManagerOptions{
        .executable_dir = home.path() / "no-exe", .timeouts = {.test = 2000ms, .ping_request = 300ms}}));
  }

  vantreel::testing::CommandReply call(const std::string& name, json args = json::object()) {
    return vantreel::testing::invoke_and_wait(dispatcher, name, std::move(args));
  }

  fs::path models_file() const { return home.data_dir() / "config" / "models.json"; }
};

TEST_F(ModelCommandsTest, ListCommandsAddUpdateAndDelete) {
  auto added = call("add_model", {{"input", {{"name", "Cloud"}, {"baseUrl", "https://api.example.com/v1"},
                                              {"apiKey", "sk-visible"}, {"modelId", nullptr}}}});
  ASSERT_TRUE(added.resolved) << added.text;
  auto model = added.value();
  const std::string id = model["internalId"];
  EXPECT_EQ(added.text.rfind(R"({"internalId":")", 0), 0u) << added.text;
  EXPECT_EQ(model["type"], "CLOUD");
  EXPECT_FALSE(model.contains("modelId"));
  EXPECT_EQ(model["apiKey"].get<std::string>().rfind("enc:v1:", 0), 0u);

  auto listed = call("get_models");
  ASSERT_TRUE(listed.resolved);
  ASSERT_EQ(listed.value().size(), 1u);
  EXPECT_EQ(listed.value()[0]["internalId"], id);

  auto updated = call("update_model", {{"internalId", id}, {"updates", {{"openaiLatency", 532}, {"openaiTested", true}}}});
  ASSERT_TRUE(updated.resolved) << updated.text;
  EXPECT_NE(updated.text.find(R"("openaiTested":true,"openaiLatency":532.0)"), std::string::npos) << updated.text;

  EXPECT_EQ(call("update_model", {{"internalId", "m-none"}, {"updates", json::object()}}).text, "null");
  EXPECT_EQ(call("delete_model", {{"internalId", "m-none"}}).text, "false");
  EXPECT_EQ(call("delete_model", {{"internalId", id}}).text, "true");
  EXPECT_EQ(call("get_models").text, "[]");
  EXPECT_EQ(read_all(models_file()), "[]");
}

TEST_F(ModelCommandsTest, BadArgumentsAndUnwritableStateReject) {
  auto bad = call("add_model", {{"input", {{"name", 5}}}});
  EXPECT_FALSE(bad.resolved);
  EXPECT_EQ(json::parse(bad.text).get<std::string>().rfind("invalid args `input` for command `add_model`: ", 0), 0u)
      << bad.text;
  auto missing = call("delete_model");
  EXPECT_FALSE(missing.resolved);
  EXPECT_NE(missing.text.find("internalId"), std::string::npos);

  // A list that does not read is kept aside and the new entry saved; a folder in its place is
  // never replaced.
  write_all(models_file(), "[{\"internalId\":\"m-1\",\"name\":\"kept\"}]");
  auto added = call("add_model", {{"input", {{"name", "new"}}}});
  EXPECT_TRUE(added.resolved) << added.text;
  fs::path aside = models_file();
  aside += ".corrupt";
  EXPECT_EQ(read_all(aside), "[{\"internalId\":\"m-1\",\"name\":\"kept\"}]");
  fs::remove(models_file());
  fs::create_directories(models_file() / "inside");
  auto refused = call("add_model", {{"input", {{"name", "new"}}}});
  EXPECT_FALSE(refused.resolved);
  EXPECT_NE(refused.text.find("left unchanged"), std::string::npos) << refused.text;
  EXPECT_TRUE(fs::is_directory(models_file() / "inside"));
}

TEST_F(ModelCommandsTest, SecretCommands) {
  auto sealed = call("encrypt_secret", {{"plaintext", "sk-round"}});
  ASSERT_TRUE(sealed.resolved) << sealed.text;
  const std::string envelope = sealed.value();
  EXPECT_EQ(envelope.rfind("enc:v1:", 0), 0u);
  EXPECT_EQ(call("decrypt_secret", {{"encrypted", envelope}}).value(), "sk-round");
  EXPECT_EQ(call("decrypt_secret", {{"encrypted", "sk-plain"}}).value(), "sk-plain");
  EXPECT_EQ(call("decrypt_secret", {{"encrypted", "enc:v1:"}}).value(), "");
  EXPECT_EQ(call("encrypt_secret", {{"plaintext", ""}}).value(), "");

  auto added = call("add_model", {{"input", {{"name", "k"}, {"apiKey", envelope}}}});
  const std::string id = added.value()["internalId"];
  EXPECT_EQ(added.value()["apiKey"], envelope) << "an envelope is stored as sent";
  EXPECT_EQ(call("is_key_destroyed", {{"internalId", id}}).text, "false");
  fs::remove(home.data_dir() / "config" / ".encryption_key");
  EXPECT_EQ(call("is_key_destroyed", {{"internalId", id}}).text, "true");
  EXPECT_EQ(call("is_key_destroyed", {{"internalId", "m-other"}}).text, "false");

  // A key that cannot be kept: the call fails instead of handing back the plain text.
  fs::remove_all(home.data_dir() / "config");
  write_all(home.data_dir() / "config", "not a folder");
  auto failed = call("encrypt_secret", {{"plaintext", "sk-keep-me-secret"}});
  EXPECT_FALSE(failed.resolved);
  EXPECT_EQ(failed.text.find("sk-keep-me-secret"), std::string::npos);
}

TEST_F(ModelCommandsTest, ProbeCommandsAnswerTheirRecords) {
  ScriptedHttpServer server;
  server.set_fallback([](const auto&) { return ScriptedReply::json(200, R"({"choices":[{"message":{"content":"pong"}}]})"); });
  auto added = call("add_model", {{"input", {{"name", "probe"}, {"baseUrl", server.base_url() + "/v1"}}}});
  const std::string id = added.value()["internalId"];

  auto tested = call("test_model", {{"internalId", id}, {"prompt", "ping?"}, {"protocol", "openai"}});
  ASSERT_TRUE(tested.resolved) << tested.text;
  EXPECT_EQ(tested.text.rfind(R"({"success":true,"latency":)", 0), 0u) << tested.text;
  EXPECT_NE(tested.text.find(R"(,"response":"pong","protocol":"openai"})"), std::string::npos) << tested.text;

  auto pinged = call("ping_model", {{"internalId", id}});
  ASSERT_TRUE(pinged.resolved);
  EXPECT_EQ(pinged.value()["url"], server.base_url());
  EXPECT_FALSE(pinged.value().contains("error"));

  auto missing = call("ping_model", {{"internalId", "m-none"}});
  EXPECT_EQ(missing.text, R"({"success":false,"latency":0.0,"url":"","error":"Model not found"})");
  auto no_prompt = call("test_model", {{"internalId", id}, {"protocol", "openai"}});
  EXPECT_FALSE(no_prompt.resolved);

  auto stored = call("get_models").value()[0];
  EXPECT_EQ(stored["openaiTested"], true);
  EXPECT_TRUE(stored.contains("openaiLatency"));
}

TEST_F(ModelCommandsTest, DirectoryCommandUsesTheConfiguredHost) {
  ScriptedHttpServer server;
  server.set_fallback([](const auto&) { return ScriptedReply::json(200, R"({"relays":[],"providers":[{"b":1,"a":0}]})"); });
  app.states().manage(std::make_shared<vantreel::services::ModelDirectoryOptions>(
      vantreel::services::ModelDirectoryOptions{.host = server.base_url(), .timeout = 2000ms}));
  auto reply = call("get_model_directory");
  ASSERT_TRUE(reply.resolved);
  EXPECT_EQ(reply.text, R"({"providers":[{"a":0,"b":1}],"relays":[]})");

  server.set_fallback([](const auto&) { return ScriptedReply::text(503, ""); });
  EXPECT_EQ(call("get_model_directory").text, R"({"providers":[{"a":0,"b":1}],"relays":[]})") << "from the cache";
  fs::remove(home.data_dir() / "cache" / "model-directory.json");
  EXPECT_EQ(call("get_model_directory").text, "null");
}

}  // namespace
