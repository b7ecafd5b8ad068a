// A user whose profile folder is not ASCII ("C:\users\Zoë"). Run by ctest in a throw-away Wine
// prefix booted for such a user (VANTREEL_UNICODE_PROFILE=1 says so): the commands work on the
// real profile folder, not a temporary one, and every file they write must land under it — never
// in a look-alike folder whose name is the profile's UTF-8 read as another code page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

#include "commands/groups.hpp"
#include "ipc/dispatcher.hpp"
#include "services/tools/catalogue.hpp"
#include "support/fake_app.hpp"
#include "support/fake_cmd.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/environment.hpp"
#include "utils/platform/file_io.hpp"

namespace {

namespace fs = std::filesystem;
namespace tools = vantreel::services::tools;
namespace platform = vantreel::platform;
using nlohmann::json;
using vantreel::testing::read_all;
using vantreel::testing::write_all;

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x80; });
}

// The names in a folder, as text.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(platform::path_text(e.path().filename()));
  return out;
}

class UnicodeProfile : public ::testing::Test {
 protected:
  fs::path profile;
  fs::path resources;
  std::set<std::string> users_before;
  std::optional<vantreel::testing::FakeApp> app;
  std::optional<vantreel::ipc::Dispatcher> dispatcher;

  void SetUp() override {
    if (platform::env_value_any_case("VANTREEL_UNICODE_PROFILE") != "1")
      GTEST_SKIP() << "runs only in a throw-away Wine prefix (ctest sets VANTREEL_UNICODE_PROFILE)";
    auto home = platform::home_dir();
    auto user = platform::env_value_any_case("USER");
    ASSERT_TRUE(home && user);
    profile = *home;
    ASSERT_EQ(platform::path_text(profile.filename()), *user) << "the profile folder is named after USER";
    ASSERT_FALSE(is_ascii(*user)) << "USER must not be ASCII here: " << *user;
    users_before = names_in(profile.parent_path());
    // Each case starts from a profile without our files (the prefix is shared by the cases).
    for (const char* dir : {".vantreel", ".codex", ".claude", ".maptool"}) fs::remove_all(profile / dir);

    // The shipped definitions plus a mapped-JSON tool of the test's own, outside the profile.
    resources = vantreel::testing::make_temp_dir("vantreel-resources-");
    fs::copy(fs::path(VANTREEL_SOURCE_RESOURCES) / "tools", resources / "tools", fs::copy_options::recursive);
    fs::create_directories(resources / "tools" / "maptool");
    write_all(resources / "tools" / "maptool" / "paths.json",
              json{{"name", "maptool"}, {"category", "Utility"}, {"configFile", "~/.maptool/settings.json"}}.dump());
    write_all(resources / "tools" / "maptool" / "config.json",
              json{{"format", "json"}, {"write", {{"provider.model", "model"}, {"provider.url", "base_url"}}}}.dump());
    tools::set_resource_dir(resources);
    tools::clear_tool_definitions();
    app.emplace();
    dispatcher.emplace(*app, app->runtime(), vantreel::commands::register_all_groups);
  }

  void TearDown() override {
    if (profile.empty()) return;
    dispatcher.reset();
    app.reset();
    tools::reset_resource_dir();
    tools::clear_tool_definitions();
    std::error_code ec;
    fs::remove_all(resources, ec);
    // Nothing was made beside the profile (a folder with the name misread, say).
    EXPECT_EQ(names_in(profile.parent_path()), users_before);
  }

  std::pair<bool, std::string> call(const std::string& name, json args = json::object()) {
    vantreel::testing::Answer answer;
    dispatcher->invoke(answer.invocation(name, std::move(args)));
    auto v = answer.wait();
    return {v.resolved, v.json};
  }
  json tool_call(const std::string& name, json args) {
    auto [ok, text] = call(name, std::move(args));
    EXPECT_TRUE(ok) << text;
    return ok ? json::parse(text) : json();
  }
  json apply(const std::string& tool, const json& model) {
    return tool_call("apply_model_to_tool", {{"toolId", tool}, {"modelInfo", model}});
  }
  json restore(const std::string& tool) { return tool_call("restore_tool_to_official", {{"toolId", tool}}); }
};

const json kModel = {{"id", "m-1"},          {"name", "Scripted Model"}, {"model", "scripted-model"},
                     {"baseUrl", "http://127.0.0.1:9/v1"}, {"apiKey", "sk-test-key"}};

TEST_F(UnicodeProfile, ModelsAndSettingsLiveInTheProfile) {
  auto [ok, text] = call("add_model", {{"input", {{"name", "Zoë's model"}, {"baseUrl", "https://api.example.com/v1"},
                                                 {"apiKey", "sk-zoe-secret"}, {"model", "m"}}}});
  ASSERT_TRUE(ok) << text;
  std::tie(ok, text) = call("get_models");
  ASSERT_TRUE(ok) << text;
  ASSERT_EQ(json::parse(text).size(), 1u) << text;
  EXPECT_EQ(json::parse(text)[0]["name"], "Zoë's model");
  const fs::path models = profile / ".vantreel" / "config" / "models.json";
  ASSERT_TRUE(fs::is_regular_file(models));
  EXPECT_EQ(read_all(models).find("sk-zoe-secret"), std::string::npos) << "the key is stored enciphered";

  std::tie(ok, text) = call("save_settings", {{"settings", {{"locale", "ja"}, {"displayName", "Zoë"}}}});
  ASSERT_TRUE(ok) << text;
  EXPECT_TRUE(fs::is_regular_file(profile / ".vantreel" / "settings.json"));
  std::tie(ok, text) = call("get_settings");
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(json::parse(text)["displayName"], "Zoë");
  EXPECT_EQ(json::parse(text)["locale"], "ja");
}

TEST_F(UnicodeProfile, ApplyAndRestoreWriteTheRealConfigFiles) {
  const std::string user_auth = "{\n  \"OPENAI_API_KEY\": \"sk-user-own\"\n}";
  write_all(profile / ".codex" / "auth.json", user_auth);
  write_all(profile / ".codex" / "config.toml", "model = \"user-model\"\n");
  write_all(profile / ".claude" / "settings.json", R"({"theme": "dark"})");

  struct Case {
    std::string tool;
    fs::path file;
    std::string written;
  };
  // Codex is pointed at our loopback proxy (the model itself goes into the proxy's relay file).
  const Case cases[] = {{"codex", profile / ".codex" / "config.toml", "127.0.0.1:53682"},
                        {"claudecode", profile / ".claude" / "settings.json", "scripted-model"},
                        {"maptool", profile / ".maptool" / "settings.json", "scripted-model"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    auto applied = apply(c.tool, kModel);
    EXPECT_EQ(applied["success"], true) << applied;
    ASSERT_TRUE(fs::is_regular_file(c.file));
    EXPECT_NE(read_all(c.file).find(c.written), std::string::npos) << read_all(c.file);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    auto restored = restore(c.tool);
    EXPECT_EQ(restored["success"], true) << restored;
    if (fs::exists(c.file)) {
      EXPECT_EQ(read_all(c.file).find(c.written), std::string::npos) << read_all(c.file);
    }
  }
  EXPECT_EQ(read_all(profile / ".codex" / "auth.json"), user_auth);
  EXPECT_EQ(read_all(profile / ".claude" / "settings.json").find("scripted-model"), std::string::npos);
}

TEST_F(UnicodeProfile, ScanFindsCodexInTheProfile) {
  vantreel::testing::FakeCmdBin bin(resources / "bin");
  bin.add("codex", "echo codex-cli 0.177.3");
  bin.add("claude", "echo 2.1.358 (Claude Code)");
  write_all(profile / ".codex" / "config.toml", "model = \"gpt-zoe\"\n");
  fs::create_directories(profile / ".claude" / "skills" / "review");
  auto list = tool_call("scan_tools", json::object());
  auto find = [&](const std::string& id) {
    for (const auto& t : list)
      if (t["id"] == id) return t;
    return json();
  };
  auto codex = find("codex");
  EXPECT_EQ(codex["installed"], true) << codex;
  EXPECT_EQ(codex["configPath"], platform::path_text(profile / ".codex" / "config.toml")) << codex;
  EXPECT_EQ(codex["activeModel"], "gpt-zoe") << codex;
  auto claude = find("claudecode");
  EXPECT_EQ(claude["skillsPath"], platform::path_text(profile / ".claude" / "skills")) << claude;
  EXPECT_EQ(claude["installedSkillsCount"], 1) << claude;
}

TEST_F(UnicodeProfile, TheLogIsWrittenAndReadUnderTheProfile) {
  auto dir = app->app_log_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  const std::string local = platform::path_text(profile / "AppData" / "Local");
  ASSERT_EQ(platform::path_text(*dir).rfind(local, 0), 0u) << platform::path_text(*dir);
  ASSERT_TRUE(vantreel::log::install(*dir).ok());
  vantreel::log::info("vantreel_core::tests", "a line for Zoë");
  vantreel::log::uninstall();
  EXPECT_TRUE(fs::is_regular_file(*dir / "vantreel.log"));
  auto [ok, text] = call("read_log_tail", {{"lines", 10}});
  ASSERT_TRUE(ok) << text;
  EXPECT_NE(json::parse(text).get<std::string>().find("a line for Zoë"), std::string::npos) << text;
}

}  // namespace
