#include "services/tool_config/opencode_config.hpp"

#include <gtest/gtest.h>

#include "services/tool_config/opencode_style.hpp"
#include "services/tool_config/tool_patcher.hpp"
#include "support/fake_bin.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "golden.hpp"
#include "writer_fixture.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::tool_config {
namespace {

namespace fs = std::filesystem;
using testing::model_info;
using testing::read_all;
using testing::write_all;

struct OpenCodeFiles {
  fs::path jsonc, json, relay;
  explicit OpenCodeFiles(const testing::TempHome& home)
      : jsonc(home.path() / ".config" / "opencode" / "opencode.jsonc"),
        json(home.path() / ".config" / "opencode" / "opencode.json"),
        relay(home.data_dir() / "opencode.json") {}
};

// `npm root -g` answers a folder inside the temporary home, so the apply's launcher patch never
// looks at the machine's own global packages.
struct FakeNpm {
  testing::FakeBin bin{true};
  fs::path root;
  explicit FakeNpm(const testing::TempHome& home) : root(home.path() / "npm-global") {
    fs::create_directories(root);
    bin.add_script("npm", "echo '" + root.string() + "'");
  }
};

TEST(OpenCodeWriter, AppliesOverEachShapeOfConfig) {
  struct Case {
    const char* name;
    std::optional<std::string> jsonc, json;
    records::ModelInfo model;
    const char* golden;
  } cases[] = {
      {"fresh install", std::nullopt, std::nullopt, model_info("deepseek-chat", "DeepSeek", "https://api.deepseek.com/v1//", "sk-oc"),
       "opencode/opencode_after_fresh.jsonc"},
      {"user's jsonc: comments go, other providers and members stay", testing::fixture("opencode/opencode_before.jsonc"),
       std::nullopt, model_info("deepseek-chat", "DeepSeek", "https://api.deepseek.com/v1", "sk-oc"),
       "opencode/opencode_after_user.jsonc"},
      {"only opencode.json: its members move into a new jsonc", std::nullopt,
       R"({"theme": "x", "provider": "not an object", "$schema": null})",
       model_info("m", std::nullopt, std::nullopt, std::nullopt), "opencode/opencode_after_json.jsonc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    FakeNpm npm(home);
    OpenCodeFiles files(home);
    if (c.jsonc) write_all(files.jsonc, *c.jsonc);
    if (c.json) write_all(files.json, *c.json);
    auto result = apply_opencode(c.model);
    ASSERT_TRUE(result.success) << result.message;
    const std::string id = *c.model.model;
    EXPECT_EQ(result.message, "Model \"" + c.model.name.value_or(id) + "\" configured for OpenCode. Use /models in TUI to select vantreel/" + id + ".");
    testing::expect_golden(read_all(files.jsonc), c.golden);
    if (c.json) {
      EXPECT_EQ(read_all(files.json), *c.json);
    }
    auto relay = testing::read_json(files.relay);
    EXPECT_EQ(relay["modelId"], id);
    EXPECT_EQ(relay["providerName"], id);
    EXPECT_EQ(relay["apiKey"], c.model.api_key.value_or(""));
    EXPECT_TRUE(testing::is_secret_file(files.relay));
    if (!c.jsonc) {
      EXPECT_TRUE(testing::is_secret_file(files.jsonc));
    }
  }
}

TEST(OpenCodeWriter, SecondApplyReplacesOurProviderWhole) {
  testing::TempHome home;
  FakeNpm npm(home);
  OpenCodeFiles files(home);
  ASSERT_TRUE(apply_opencode(model_info("first", "F", "https://a/v1", "k1")).success);
  ASSERT_TRUE(apply_opencode(model_info("second", "", "https://b/v1", "k2")).success);
  auto doc = testing::read_json(files.jsonc);
  EXPECT_EQ(doc["provider"]["vantreel"]["models"], nlohmann::json({{"second", {{"name", ""}}}}));
  EXPECT_EQ(doc["model"], "vantreel/second");
  EXPECT_EQ(testing::read_json(files.relay)["modelName"], "");
}

TEST(OpenCodeWriter, UnparsableConfigIsNeverReplaced) {
  for (const char* file : {"opencode.jsonc", "opencode.json"}) {
    SCOPED_TRACE(file);
    testing::TempHome home;
    FakeNpm npm(home);
    OpenCodeFiles files(home);
    const fs::path path = home.path() / ".config" / "opencode" / file;
    const std::string bytes = "{\n  \"theme\": \"dark\", // trailing comma\n}\n";
    write_all(path, bytes);
    auto result = apply_opencode(model_info("m", "n", "https://p/v1", "k"));
    EXPECT_FALSE(result.success);
    EXPECT_NE(result.message.find(path.string()), std::string::npos) << result.message;
    EXPECT_EQ(read_all(path), bytes);
    EXPECT_FALSE(fs::exists(files.relay));
  }
  testing::TempHome home;
  auto result = apply_opencode(model_info("", "n", "https://p/v1", "k"));
  EXPECT_EQ(result, records::ToolConfigResult::failure("Model ID is empty, cannot apply config"));
  EXPECT_FALSE(fs::exists(home.path() / ".config" / "opencode"));
}

TEST(OpenCodeWriter, PatchesTheLauncherOfTheGlobalPackage) {
  VANTREEL_POSIX_ONLY("a /bin/sh npm");
  testing::TempHome home;
  FakeNpm npm(home);
  const fs::path launcher = npm.root / "opencode-ai" / "bin" / "opencode";
  write_all(launcher, testing::fixture("opencode/launcher.js"));
  ASSERT_TRUE(apply_opencode(model_info("m", "n", "https://p/v1", "k")).success);
  EXPECT_NE(read_all(launcher).find(kOpenCodePatchMarker), std::string::npos);
  EXPECT_EQ(read_all(launcher.string() + ".vantreel-backup"), testing::fixture("opencode/launcher.js"));
}

TEST(OpenCodeRestore, RoundTripsAndAnswersEachShape) {
  {
    SCOPED_TRACE("apply then restore gives the bytes back");
    testing::TempHome home;
    FakeNpm npm(home);
    OpenCodeFiles files(home);
    const std::string canonical = testing::fixture("opencode/opencode_canonical.jsonc");
    write_all(files.jsonc, canonical);
    ASSERT_TRUE(apply_opencode(model_info("m", "n", "https://p/v1", "k")).success);
    EXPECT_EQ(restore_opencode(), records::ToolConfigResult::ok("OpenCode restored - Vantreel provider removed."));
    EXPECT_EQ(read_all(files.jsonc), canonical);
    EXPECT_FALSE(fs::exists(files.relay));
    EXPECT_EQ(read_opencode_model(), std::nullopt);
  }
  struct Case {
    const char* name;
    std::optional<std::string> jsonc, json;
    std::optional<std::string> jsonc_after, json_after;
    bool success;
    const char* message;  // empty: the parse failure naming the jsonc file
  } cases[] = {
      {"only opencode.json: untouched", std::nullopt, R"({"model": "vantreel/m"})", std::nullopt,
       R"({"model": "vantreel/m"})", true, "OpenCode already at defaults - no config file to update."},
      {"both cleaned", R"({"model": "vantreel/m"})", R"({"small_model": "vantreel/m", "x": 1})", "{}",
       "{\n  \"x\": 1\n}", true, "OpenCode restored - Vantreel provider removed."},
      {"nothing of ours: comments kept", "{ // mine\n \"model\": \"o/m\" }", std::nullopt,
       "{ // mine\n \"model\": \"o/m\" }", std::nullopt, true, "OpenCode already at defaults - no config file to update."},
      {"unparsable jsonc", "{\"model\": \"vantreel/m\",}", std::nullopt, "{\"model\": \"vantreel/m\",}", std::nullopt,
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    OpenCodeFiles files(home);
    if (c.jsonc) write_all(files.jsonc, *c.jsonc);
    if (c.json) write_all(files.json, *c.json);
    write_all(files.relay, "{}");
    auto result = restore_opencode();
    EXPECT_EQ(result.success, c.success);
    EXPECT_EQ(result.message, *c.message ? std::string(c.message)
                                         : "Failed to parse OpenCode config: " + files.jsonc.string());
    EXPECT_FALSE(fs::exists(files.relay));
    if (c.jsonc_after) {
      EXPECT_EQ(read_all(files.jsonc), *c.jsonc_after);
    }
    if (c.json_after) {
      EXPECT_EQ(read_all(files.json), *c.json_after);
    }
  }
}

TEST(OpenCodeReader, ConfigFirstThenTheRelayFile) {
  struct Case {
    const char* name;
    const char* jsonc;
    const char* json;
    const char* relay;
    std::optional<records::ModelInfo> expected;
  } cases[] = {
      {"nothing", nullptr, nullptr, nullptr, std::nullopt},
      {"jsonc with comments", "{// c\n\"model\": \"p/m\", \"provider\": {\"p\": {\"options\": {\"apiKey\": \"k\"}}}}",
       R"({"model": "q/other", "provider": {"q": {}}})", nullptr,
       model_info("m", std::nullopt, std::nullopt, "k", "openai")},
      {"json when the jsonc names none", R"({"model": "bare"})", R"({"model": "q/x", "provider": {"q": {}}})", nullptr,
       model_info("x", std::nullopt, std::nullopt, std::nullopt, "openai")},
      {"relay file when neither names a model", R"({"model": "bare"})", nullptr,
       R"({"modelId": "r", "modelName": "R", "baseUrl": "u", "apiKey": 5})", model_info("r", "R", "u", std::nullopt)},
      {"relay with empty modelId", nullptr, nullptr, R"({"modelId": ""})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempHome home;
    OpenCodeFiles files(home);
    if (c.jsonc) write_all(files.jsonc, c.jsonc);
    if (c.json) write_all(files.json, c.json);
    if (c.relay) write_all(files.relay, c.relay);
    EXPECT_EQ(read_opencode_model(), c.expected);
  }
}

// ---- the real OpenCode CLI reads what we write ------------------------------------------------

constexpr const char* kScriptedAnswer = "SCRIPTED-ANSWER-0c9e";

TEST(OpenCodeWriterPeer, OpenCodeAsksOurUpstreamWithOurModelAndKey) {
  VANTREEL_POSIX_ONLY("the node peers");
  testing::TempHome home;
  FakeNpm npm(home);
  testing::ScriptedHttpServer server;
  server.on("POST", "/v1/chat/completions",
            [](const testing::RecordedRequest& req) { return testing::chat_reply(req, kScriptedAnswer); });
  ASSERT_TRUE(apply_opencode(model_info("scripted-model", "Scripted", server.url("/v1/"), "sk-vantreel-oc-peer")).success);

  auto out = testing::run_peer_cli(home, "opencode", {"run", "Reply with the scripted answer."}, std::chrono::seconds(90),
                                   {{"OPENCODE_DISABLE_AUTOUPDATE", "1"}, {"OPENCODE_DISABLE_MODELS_FETCH", "1"}});
  EXPECT_FALSE(out.timed_out);
  EXPECT_TRUE(out.status.success()) << out.stdout_data << out.stderr_data;
  EXPECT_NE(out.stdout_data.find(kScriptedAnswer), std::string::npos) << out.stdout_data << out.stderr_data;
  auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-vantreel-oc-peer");
  EXPECT_EQ(nlohmann::json::parse(requests[0].body).value("model", ""), "scripted-model");
}

}  // namespace
}  // namespace vantreel::services::tool_config
