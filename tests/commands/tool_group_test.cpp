// The apply and restore commands end to end through the dispatcher, over the shipped tool
// definitions plus a few of the test's own, each against a temporary home.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "commands/groups.hpp"
#include "ipc/dispatcher.hpp"
#include "services/secret_envelope.hpp"
#include "services/tools/catalogue.hpp"
#include "services/tools/definitions.hpp"
#include "support/fake_app.hpp"
#include "support/fake_bin.hpp"
#include "support/file_bytes.hpp"
#include "support/offline_peer.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_home.hpp"
#include "support/posix_only.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using vantreel::testing::Answer;
using vantreel::testing::read_all;
using vantreel::testing::write_all;

namespace {

namespace tools = vantreel::services::tools;

// The shipped definitions and the test's own, in a resource folder of the temporary home.
void add_definition(const fs::path& tools_dir, const std::string& id, const json& config) {
  fs::create_directories(tools_dir / id);
  write_all(tools_dir / id / "paths.json",
            json{{"name", id}, {"category", "Utility"}, {"configFile", "~/." + id + "/settings.json"}}.dump());
  write_all(tools_dir / id / "config.json", config.dump());
}

class ToolGroupTest : public ::testing::Test {
 protected:
  vantreel::testing::TempHome home;
  vantreel::testing::FakeApp app;
  vantreel::ipc::Dispatcher dispatcher{app, app.runtime(), vantreel::commands::register_all_groups};
  fs::path resources = home.path() / "resources";

  void SetUp() override {
    fs::create_directories(resources);
    fs::copy(fs::path(VANTREEL_SOURCE_RESOURCES) / "tools", resources / "tools", fs::copy_options::recursive);
    add_definition(resources / "tools", "yamltool", {{"format", "yaml"}, {"write", {{"model", "model"}}}});
    add_definition(resources / "tools", "linktool", {{"format", "json"}, {"custom", true}});
    add_definition(resources / "tools", "maptool",
                   {{"format", "json"},
                    {"write",
                     {{"provider.model", "model"},
                      {"provider.key", "apiKey"},
                      {"provider.kind", "openai"},
                      {"provider.url", "base_url"},
                      {"top", "name"}}}});
    tools::set_resource_dir(resources);
    tools::clear_tool_definitions();
  }
  void TearDown() override {
    tools::reset_resource_dir();
    tools::clear_tool_definitions();
  }

  // The ToolConfigResult of a command, or the rejection text.
  struct Reply {
    bool resolved;
    std::string text;
    bool success() const { return json::parse(text).at("success").get<bool>(); }
    std::string message() const { return json::parse(text).at("message").get<std::string>(); }
  };
  Reply call(const std::string& name, json args) {
    Answer answer;
    dispatcher.invoke(answer.invocation(name, std::move(args)));
    auto v = answer.wait();
    return {v.resolved, v.json};
  }
  Reply apply(const std::string& tool, json model) {
    return call("apply_model_to_tool", {{"toolId", tool}, {"modelInfo", std::move(model)}});
  }
  Reply restore(const std::string& tool) { return call("restore_tool_to_official", {{"toolId", tool}}); }

  fs::path at(const std::string& rel) const { return home.path() / rel; }
  json read_json(const std::string& rel) const { return json::parse(read_all(at(rel))); }
};

// Every file under the home folder (but the test's resources) with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == "resources") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = read_all(it->path());
  }
  return files;
}

const json kModel = {{"id", "m-1"},          {"name", "Scripted Model"}, {"model", "scripted-model"},
                     {"baseUrl", "http://127.0.0.1:9/v1"}, {"apiKey", "sk-test-key"}};

TEST_F(ToolGroupTest, EachToolAnswersItsOwnSuccessMessage) {
  VANTREEL_POSIX_ONLY("mode bits");
  struct Case {
    std::string tool;
    std::string message;
  };
  const Case cases[] = {
      {"pi", "Model \"Scripted Model\" configured for Pi (openai-completions). Restart pi to apply."},
      {"vibe-trading", "Model \"scripted-model\" applied to Vibe-Trading."},
      {"hermes", "Model \"Scripted Model\" configured for hermes. Restart to apply."},
      {"linktool", "Model \"Scripted Model\" configured for linktool. Restart to apply."},
      {"claudecode", "Model \"scripted-model\" applied to claudecode successfully."},
      {"maptool", "Model \"scripted-model\" applied to maptool successfully."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    auto reply = apply(c.tool, kModel);
    ASSERT_TRUE(reply.resolved) << reply.text;
    EXPECT_TRUE(reply.success()) << reply.text;
    EXPECT_EQ(reply.message(), c.message);
  }
  // What the writers put where the tools read it.
  EXPECT_EQ(read_json(".pi/agent/settings.json"), (json{{"defaultModel", "scripted-model"}, {"defaultProvider", "vantreel"}}));
  EXPECT_EQ(read_json(".pi/agent/models.json")["providers"]["vantreel"],
            (json{{"api", "openai-completions"},
                  {"apiKey", "sk-test-key"},
                  {"baseUrl", "http://127.0.0.1:9/v1"},
                  {"models", json::array({{{"id", "scripted-model"}}})}}));
  EXPECT_EQ(read_all(at(".vibe-trading/.env")),
            "LANGCHAIN_PROVIDER=openai\nLANGCHAIN_MODEL_NAME=scripted-model\nOPENAI_BASE_URL=http://127.0.0.1:9/v1\n"
            "OPENAI_API_KEY=sk-test-key\n");
  EXPECT_EQ(read_json(".vantreel/hermes.json"), (json{{"apiKey", "sk-test-key"},
                                                      {"baseUrl", "http://127.0.0.1:9/v1"},
                                                      {"modelId", "scripted-model"},
                                                      {"modelName", "Scripted Model"}}));
  EXPECT_EQ(fs::status(at(".vantreel/hermes.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_json(".claude/settings.json"), (json{{"env",
                                                       {{"ANTHROPIC_AUTH_TOKEN", "sk-test-key"},
                                                        {"ANTHROPIC_BASE_URL", "http://127.0.0.1:9/v1"},
                                                        {"ANTHROPIC_MODEL", "scripted-model"}}}}));
  EXPECT_EQ(read_json(".maptool/settings.json"), (json{{"provider",
                                                        {{"key", "sk-test-key"},
                                                         {"kind", "openai"},
                                                         {"model", "scripted-model"},
                                                         {"url", "http://127.0.0.1:9/v1"}}},
                                                       {"top", "Scripted Model"}}));
}

TEST_F(ToolGroupTest, WriterFailuresAreAnswersNotRejections) {
  VANTREEL_SKIP_ON_WINDOWS("Claude Desktop is configurable on Windows, so its writer does not fail there");
  struct Case {
    std::string tool;
    json model;
    std::string message;
  };
  const Case cases[] = {
      {"nosuchtool", kModel, "Unknown tool: nosuchtool"},
      {"Pi", kModel, "Unknown tool: Pi"},  // letter case matters
      {"yamltool", kModel, "Config format 'yaml' not supported for generic apply"},
      {"cursor", kModel, "Tool 'cursor' has no write mapping defined"},
      {"pi", {{"model", ""}, {"name", "n"}}, "Model ID is empty"},
      {"hermes", {{"model", ""}, {"name", "n"}}, "Model ID is empty, cannot apply config"},
      {"claudedesktop", kModel, "Claude Desktop is only supported on macOS and Windows."},
      {"../etc", kModel, "Invalid tool id: \"../etc\""},
      {"..", kModel, "Invalid tool id: \"..\""},
      {"a b", kModel, "Invalid tool id: \"a b\""},
      {"", kModel, "Invalid tool id: \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    auto reply = apply(c.tool, c.model);
    ASSERT_TRUE(reply.resolved) << reply.text;
    EXPECT_FALSE(reply.success());
    EXPECT_EQ(reply.message(), c.message);
  }
  EXPECT_FALSE(fs::exists(at(".pi"))) << "a refused apply wrote nothing";
  EXPECT_FALSE(fs::exists(at(".vantreel/hermes.json")));
  EXPECT_FALSE(restore("../x").success());
  EXPECT_EQ(restore("../x").message(), "Invalid tool id: \"../x\"");

  // An argument of the wrong type is the IPC layer's rejection.
  auto bad = apply("pi", {{"relayMode", "true"}});
  EXPECT_FALSE(bad.resolved);
  EXPECT_NE(bad.text.find("apply_model_to_tool"), std::string::npos) << bad.text;
}

TEST_F(ToolGroupTest, EveryShippedToolReachesAWriterAndARestorer) {
  for (const auto& entry : fs::directory_iterator(fs::path(VANTREEL_SOURCE_RESOURCES) / "tools")) {
    const std::string tool = entry.path().filename().string();
    if (!fs::exists(entry.path() / "paths.json")) continue;
    SCOPED_TRACE(tool);
    auto applied = apply(tool, kModel);
    ASSERT_TRUE(applied.resolved) << applied.text;
    EXPECT_EQ(applied.message().find("not available in this build"), std::string::npos) << applied.message();
    auto restored = restore(tool);
    ASSERT_TRUE(restored.resolved) << restored.text;
    EXPECT_EQ(restored.message().find("not available in this build"), std::string::npos) << restored.message();
  }
}

TEST_F(ToolGroupTest, FilesWeCannotParseAreRefusedAndLeftAlone) {
  const std::string broken = "{ // the user's own notes\n  \"env\": {}\n}";
  struct Case {
    std::string tool;
    std::string file;
  };
  const Case cases[] = {{"claudecode", ".claude/settings.json"},
                        {"pi", ".pi/agent/models.json"},
                        {"pi", ".pi/agent/settings.json"},
                        {"maptool", ".maptool/settings.json"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_all(at(c.file), broken);
    auto reply = apply(c.tool, kModel);
    EXPECT_FALSE(reply.success());
    EXPECT_NE(reply.message().find("left unchanged"), std::string::npos) << reply.message();
    EXPECT_EQ(read_all(at(c.file)), broken);
    fs::remove(at(c.file));
  }
  // A top-level value that is not an object cannot take key paths either.
  write_all(at(".claude/settings.json"), "[1, 2]");
  EXPECT_FALSE(apply("claudecode", kModel).success());
  EXPECT_EQ(read_all(at(".claude/settings.json")), "[1, 2]");
  // Pi's restore (our provider is still there) keeps what it cannot read and says so.
  write_all(at(".pi/agent/models.json"), R"({"providers": {"vantreel": {"api": "openai-completions"}}})");
  write_all(at(".pi/agent/settings.json"), broken);
  auto restored = restore("pi");
  EXPECT_FALSE(restored.success());
  EXPECT_EQ(read_all(at(".pi/agent/settings.json")), broken);
}

TEST_F(ToolGroupTest, RestoreAfterApplyLeavesTheOfficialFilesAsTheyWere) {
  // What the user had before: Pi with a provider of their own, Claude Code with other settings.
  write_all(at(".pi/agent/models.json"),
            json{{"providers", {{"mine", {{"api", "openai-completions"}, {"baseUrl", "http://x"}}}}}}.dump(2));
  write_all(at(".pi/agent/settings.json"), json{{"theme", "dark"}}.dump(2));
  const auto before = snapshot(home.path());

  for (const std::string tool : {"pi", "linktool"}) {
    SCOPED_TRACE(tool);
    ASSERT_TRUE(apply(tool, kModel).success());
    EXPECT_NE(snapshot(home.path()), before);
  }
  auto pi = restore("pi");
  EXPECT_TRUE(pi.success());
  EXPECT_TRUE(pi.message().ends_with(" restored to your previous configuration.")) << pi.message();
  // A relay-file tool without a configuration file of its own: its relay file goes.
  auto linked = restore("linktool");
  EXPECT_TRUE(linked.success());
  EXPECT_TRUE(linked.message().ends_with(" restored to your previous configuration.")) << linked.message();
  EXPECT_EQ(snapshot(home.path()), before);
}

TEST_F(ToolGroupTest, HermesRestoreTakesOurLinesOutOfItsEnvFile) {
  VANTREEL_POSIX_ONLY("a /bin/sh fake body");
  vantreel::testing::ScopedEnv unset("HERMES_HOME", std::nullopt);
  write_all(at(".hermes/.env"), "TERMINAL=kitty\n");
  ASSERT_TRUE(apply("hermes", kModel).success());
  ASSERT_EQ(read_all(at(".hermes/.env")),
            "TERMINAL=kitty\nOPENAI_API_KEY=sk-test-key\nOPENAI_BASE_URL=http://127.0.0.1:9/v1\n");

  auto reply = restore("hermes");
  EXPECT_TRUE(reply.success()) << reply.message();
  EXPECT_TRUE(reply.message().ends_with(" restored to your previous configuration.")) << reply.message();
  EXPECT_FALSE(fs::exists(at(".hermes/config.yaml")));
  EXPECT_FALSE(fs::exists(at(".vantreel/hermes.json")));
  EXPECT_EQ(read_all(at(".hermes/.env")), "TERMINAL=kitty\n");

  // A line the user set after the apply is theirs and stays; so is the whole file without a relay
  // file to say what we wrote.
  ASSERT_TRUE(apply("hermes", kModel).success());
  write_all(at(".hermes/.env"), "OPENAI_API_KEY=sk-test-key\nOPENAI_BASE_URL=https://mine.example/v1\n");
  EXPECT_TRUE(restore("hermes").success());
  EXPECT_EQ(read_all(at(".hermes/.env")), "OPENAI_BASE_URL=https://mine.example/v1\n");
  write_all(at(".hermes/.env"), "OPENAI_API_KEY=sk-test-key\n");
  EXPECT_TRUE(restore("hermes").success());
  EXPECT_EQ(read_all(at(".hermes/.env")), "OPENAI_API_KEY=sk-test-key\n");

  // A .env we cannot read fails the restore before anything is deleted.
  ASSERT_TRUE(apply("hermes", kModel).success());
  fs::remove(at(".hermes/.env"));
  fs::create_directories(at(".hermes/.env"));
  auto refused = restore("hermes");
  EXPECT_FALSE(refused.success());
  EXPECT_NE(refused.message().find("Failed to restore"), std::string::npos) << refused.message();
  EXPECT_TRUE(fs::exists(at(".hermes/config.yaml")));
  EXPECT_TRUE(fs::exists(at(".vantreel/hermes.json")));
}

TEST_F(ToolGroupTest, HermesRestoreWithoutACopyPutsBackTheKeyLineApplyReplaced) {
  VANTREEL_POSIX_ONLY("a /bin/sh fake body");
  vantreel::testing::ScopedEnv unset("HERMES_HOME", std::nullopt);
  const std::string own = "ANTHROPIC_API_KEY=sk-ant-mine\nTERMINAL=kitty\n";
  write_all(at(".hermes/.env"), own);
  ASSERT_TRUE(apply("hermes", kModel).success());
  ASSERT_NE(read_all(at(".hermes/.env")).find("ANTHROPIC_API_KEY=\n"), std::string::npos);
  fs::remove_all(at(".vantreel/originals"));  // applied by an older build, which kept no copy
  auto reply = restore("hermes");
  EXPECT_TRUE(reply.success()) << reply.message();
  EXPECT_EQ(read_all(at(".hermes/.env")), own);
}

TEST_F(ToolGroupTest, GenericRestoreKeepsABackupBeforeDeleting) {
  const std::string own = "{\n  \"env\": {\"OTHER\": \"kept\"},\n  \"theme\": \"light\"\n}";
  write_all(at(".claude/settings.json"), own);
  // Through our proxy: the mark that tells the file still holds our settings.
  json through_proxy = kModel;
  through_proxy["baseUrl"] = "http://127.0.0.1:53682";
  ASSERT_TRUE(apply("claudecode", through_proxy).success());
  const std::string applied = read_all(at(".claude/settings.json"));
  fs::remove_all(at(".vantreel/originals"));  // applied by an older build, which kept no copy

  auto reply = restore("claudecode");
  EXPECT_TRUE(reply.success());
  EXPECT_EQ(reply.message(), "claudecode restored \u2014 config deleted, tool will regenerate defaults on next launch.");
  EXPECT_FALSE(fs::exists(at(".claude/settings.json")));
  std::vector<fs::path> backups;
  for (const auto& e : fs::directory_iterator(at(".vantreel/backups"))) backups.push_back(e.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(backups[0].filename().string().starts_with("claudecode-settings.json.")) << backups[0];
  EXPECT_EQ(read_all(backups[0]), applied) << "the backup is the file as it was deleted, byte for byte";

  auto again = restore("claudecode");
  EXPECT_TRUE(again.success());
  EXPECT_EQ(again.message(), "Nothing of Vantreel's is in Claude Code's settings; nothing was changed.");
}

TEST_F(ToolGroupTest, ARestoreWithoutACopyOrAMarkOfOursDeletesNothing) {
  const std::string own = "{\n  \"env\": {\"ANTHROPIC_BASE_URL\": \"https://my.gateway\"}\n}";
  write_all(at(".claude/settings.json"), own);
  ASSERT_TRUE(apply("claudecode", kModel).success());
  const std::string applied = read_all(at(".claude/settings.json"));
  fs::remove_all(at(".vantreel/originals"));  // applied by an older build, which kept no copy
  // Nothing in the file says the settings are ours (the model's own URL): it stays as it is.
  auto reply = restore("claudecode");
  EXPECT_TRUE(reply.success());
  EXPECT_EQ(reply.message(), "Nothing of Vantreel's is in Claude Code's settings; nothing was changed.");
  EXPECT_EQ(read_all(at(".claude/settings.json")), applied);
  EXPECT_FALSE(fs::exists(at(".vantreel/backups")));
}

TEST_F(ToolGroupTest, GenericRestoreThatCannotBackUpDeletesNothing) {
  write_all(at(".claude/settings.json"), "{}");
  write_all(at(".vantreel/claudecode.json"), "{}");
  write_all(at(".vantreel/backups"), "a file where the backup folder goes");
  auto reply = restore("claudecode");
  EXPECT_FALSE(reply.success());
  EXPECT_NE(reply.message().find("Failed to back up claudecode config"), std::string::npos) << reply.message();
  EXPECT_TRUE(fs::exists(at(".claude/settings.json")));
  EXPECT_TRUE(fs::exists(at(".vantreel/claudecode.json")));
}

TEST_F(ToolGroupTest, RestoreOfAnUndefinedToolIsRefusedFirst) {
  VANTREEL_SKIP_ON_WINDOWS("Claude Desktop is configurable on Windows, so its restore does not refuse there");
  fs::remove_all(resources / "tools" / "claudedesktop");
  tools::clear_tool_definitions();
  auto reply = restore("claudedesktop");
  EXPECT_FALSE(reply.success());
  EXPECT_EQ(reply.message(), "Unknown tool: claudedesktop");
  // With its definition, this machine has no Claude Desktop folders: nothing to restore.
  tools::set_resource_dir(VANTREEL_SOURCE_RESOURCES);
  tools::clear_tool_definitions();
  EXPECT_EQ(restore("claudedesktop").message(), "Nothing of Vantreel's is in Claude Desktop's settings; nothing was changed.");
}

TEST_F(ToolGroupTest, TheRecordIsAdjustedAndTheKeyDecipheredBeforeTheWriter) {
  auto sealed = vantreel::services::encrypt_api_key("sk-plain-secret");
  ASSERT_TRUE(sealed) << sealed.error();
  ASSERT_TRUE(apply("claudecode", {{"model", "opus"},
                                   {"protocol", "anthropic"},
                                   {"oneMContext", true},
                                   {"baseUrl", "https://relay.example/v1//"},
                                   {"apiKey", *sealed}})
                  .success());
  EXPECT_EQ(read_json(".claude/settings.json")["env"], (json{{"ANTHROPIC_AUTH_TOKEN", "sk-plain-secret"},
                                                           {"ANTHROPIC_BASE_URL", "https://relay.example"},
                                                           {"ANTHROPIC_MODEL", "opus[1m]"}}));
  // An envelope that cannot be deciphered is written as it came; other tools are not adjusted.
  ASSERT_TRUE(apply("maptool", {{"model", "opus[1m]"},
                                {"protocol", "anthropic"},
                                {"oneMContext", true},
                                {"baseUrl", "https://relay.example/v1/"},
                                {"apiKey", "enc:v1:00zz"}})
                  .success());
  EXPECT_EQ(read_json(".maptool/settings.json")["provider"]["key"], "enc:v1:00zz");
  EXPECT_EQ(read_json(".maptool/settings.json")["provider"]["url"], "https://relay.example/v1/");
  // An empty record skips the model fields and writes the literals.
  write_all(at(".maptool/settings.json"), json{{"provider", {{"model", "kept"}, {"key", "kept"}}}}.dump());
  auto empty = apply("maptool", json::object());
  EXPECT_EQ(empty.message(), "Model \"\" applied to maptool successfully.");
  EXPECT_EQ(read_json(".maptool/settings.json"),
            (json{{"provider", {{"model", "kept"}, {"key", "kept"}, {"kind", "openai"}, {"url", "base_url"}}}}));
}

// ---- real peers read what the commands write ------------------------------------------------

constexpr std::string_view kScriptedAnswer = "SCRIPTED-ANSWER-5e1d";

vantreel::platform::ProcessOutput run_peer(const vantreel::testing::TempHome& home, const std::string& bin,
                                           std::vector<std::string> args, std::chrono::milliseconds limit) {
  return vantreel::testing::run_offline_peer(home, fs::path(VANTREEL_PEERS_BIN) / bin, std::move(args), limit);
}
vantreel::platform::ProcessOutput run_peer_with_env(const vantreel::testing::TempHome& home, const std::string& bin,
                                                    std::vector<std::string> args, std::chrono::milliseconds limit,
                                                    std::vector<std::pair<std::string, std::string>> env) {
  return vantreel::testing::run_offline_peer(home, fs::path(VANTREEL_PEERS_BIN) / bin, std::move(args), limit, std::move(env));
}

TEST_F(ToolGroupTest, PiAnswersThroughTheModelWeApplied) {
  VANTREEL_POSIX_ONLY("the node peers");
  vantreel::testing::ScriptedHttpServer server;
  server.on("POST", "/v1/chat/completions", [](const vantreel::testing::RecordedRequest& req) {
    return vantreel::testing::chat_completions_reply(req, std::string(kScriptedAnswer));
  });
  auto applied = apply("pi", {{"name", "Scripted"}, {"model", "scripted-model"}, {"baseUrl", server.url("/v1/")},
                             {"apiKey", "sk-vantreel-pi-peer"}});
  ASSERT_TRUE(applied.success()) << applied.text;

  auto out = run_peer(home, "pi", {"-p", "--no-session", "--no-tools", "Reply with the scripted answer."},
                      std::chrono::seconds(60));
  EXPECT_TRUE(out.status.success()) << out.stdout_data << out.stderr_data;
  EXPECT_NE(out.stdout_data.find(kScriptedAnswer), std::string::npos) << out.stdout_data << out.stderr_data;
  auto requests = server.requests();
  ASSERT_FALSE(requests.empty()) << out.stderr_data;
  EXPECT_EQ(requests[0].path(), "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-vantreel-pi-peer");
  EXPECT_EQ(json::parse(requests[0].body).value("model", ""), "scripted-model");

  // After the restore Pi no longer knows our provider: it does not call our server.
  ASSERT_TRUE(restore("pi").success());
  const std::size_t seen = server.request_count();
  auto after = run_peer(home, "pi", {"-p", "--no-session", "--no-tools", "Reply with the scripted answer."},
                        std::chrono::seconds(30));
  EXPECT_EQ(after.stdout_data.find(kScriptedAnswer), std::string::npos);
  EXPECT_EQ(server.request_count(), seen);
}

TEST_F(ToolGroupTest, CodexSendsItsRequestWhereTheCommandSaidAndStopsAfterRestore) {
  VANTREEL_POSIX_ONLY("the node peers");
  vantreel::testing::ScriptedHttpServer server;
  server.on("POST", "/v1/responses", [](const vantreel::testing::RecordedRequest&) {
    return vantreel::testing::ScriptedReply::sse(vantreel::testing::responses_text_stream(kScriptedAnswer));
  });
  const std::string user_auth = "{\n  \"OPENAI_API_KEY\": \"sk-user-own-offline\"\n}";
  write_all(at(".codex/auth.json"), user_auth);

  auto applied = apply("codex", {{"model", "scripted-model"}, {"baseUrl", server.url("/v1/")},
                                {"apiKey", "sk-vantreel-codex-peer"}, {"relayMode", true}});
  ASSERT_TRUE(applied.success()) << applied.text;
  const std::vector<std::string> exec = {"exec", "--skip-git-repo-check", "Reply with the scripted answer."};
  auto first = run_peer(home, "codex", exec, std::chrono::seconds(60));
  EXPECT_TRUE(first.status.success()) << first.stdout_data << first.stderr_data;
  EXPECT_NE(first.stdout_data.find(kScriptedAnswer), std::string::npos) << first.stdout_data << first.stderr_data;
  auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-vantreel-codex-peer");

  auto restored = restore("codex");
  ASSERT_TRUE(restored.success()) << restored.text;
  EXPECT_EQ(read_all(at(".codex/auth.json")), user_auth);
  const std::size_t seen = server.request_count();
  auto second = run_peer(home, "codex", exec, std::chrono::seconds(5));
  EXPECT_EQ(second.stdout_data.find(kScriptedAnswer), std::string::npos);
  EXPECT_EQ(server.request_count(), seen) << "Codex still sent its request to our server after the restore";
}

TEST_F(ToolGroupTest, CodexUsesTheUsersOwnProviderAgainAfterRestore) {
  VANTREEL_POSIX_ONLY("the node Codex peer");
  constexpr std::string_view kUsersAnswer = "USERS-OWN-PROVIDER-7c2a";
  vantreel::testing::ScriptedHttpServer users;  // the gateway the user's own config names
  users.on("POST", "/v1/responses", [&](const vantreel::testing::RecordedRequest&) {
    return vantreel::testing::ScriptedReply::sse(vantreel::testing::responses_text_stream(kUsersAnswer));
  });
  vantreel::testing::ScriptedHttpServer ours;  // the model applied over it
  ours.on("POST", "/v1/responses", [](const vantreel::testing::RecordedRequest&) {
    return vantreel::testing::ScriptedReply::sse(vantreel::testing::responses_text_stream(kScriptedAnswer));
  });
  const std::string original =
      "# My Codex set-up (kept in my dotfiles)\n"
      "model   =   \"users-model\"   # the one I use\n"
      "model_provider = \"mine\"\n"
      "approval_policy = \"never\"\n"
      "\n"
      "[profiles.deep]\n"
      "model = \"o3\"\n"
      "model_reasoning_effort = \"high\"\n"
      "\n"
      "# my own gateway\n"
      "[model_providers.mine]\n"
      "name = \"My gateway\"\n"
      "base_url = \"" + users.url("/v1") + "\"\n"
      "env_key = \"MY_GATEWAY_KEY\"\n"
      "wire_api = \"responses\"\n";
  const std::string users_edit = "\n[profiles.fast]\nmodel = \"o4-mini\"\n";
  struct Case {
    const char* name;
    bool edited_after_apply;
    std::string message;
  };
  const Case cases[] = {
      {"file as the apply left it", false, "Codex CLI restored to your previous configuration."},
      {"user edited it since", true, "Vantreel's settings removed from Codex CLI; your other settings were kept."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(at(".codex/config.toml"), original);
    auto applied = apply("codex", {{"model", "scripted-model"}, {"baseUrl", ours.url("/v1/")}, {"apiKey", "sk-vantreel-applied"}});
    ASSERT_TRUE(applied.success()) << applied.text;
    const std::string after_apply = read_all(at(".codex/config.toml"));
    ASSERT_NE(after_apply, original) << "the apply changed nothing";
    if (c.edited_after_apply) write_all(at(".codex/config.toml"), after_apply + users_edit);
    auto restored = restore("codex");
    ASSERT_TRUE(restored.success()) << restored.text;
    EXPECT_EQ(restored.message(), c.message);
    const std::string now = read_all(at(".codex/config.toml"));
    if (c.edited_after_apply) {
      EXPECT_NE(now.find(users_edit), std::string::npos) << now;
    } else {
      EXPECT_EQ(now, original);
    }

    const std::size_t seen = users.request_count();
    auto out = run_peer_with_env(home, "codex", {"exec", "--skip-git-repo-check", "Reply with the scripted answer."},
                                 std::chrono::seconds(60), {{"MY_GATEWAY_KEY", "sk-users-own-gateway"}});
    EXPECT_TRUE(out.status.success()) << out.stdout_data << out.stderr_data;
    EXPECT_NE(out.stdout_data.find(kUsersAnswer), std::string::npos) << out.stdout_data << out.stderr_data;
    auto requests = users.requests();
    ASSERT_GT(requests.size(), seen) << "Codex never reached the user's own provider: " << out.stderr_data << "\n" << now;
    EXPECT_EQ(requests[seen].path(), "/v1/responses");
    EXPECT_EQ(requests[seen].header("Authorization"), "Bearer sk-users-own-gateway");
    EXPECT_EQ(json::parse(requests[seen].body).value("model", ""), "users-model");
    EXPECT_EQ(ours.request_count(), 0u) << "Codex still sent a request to the model we had applied";
    EXPECT_EQ(out.stderr_data.find("53682"), std::string::npos) << "Codex still went to our proxy: " << out.stderr_data;
  }
}

}  // namespace
