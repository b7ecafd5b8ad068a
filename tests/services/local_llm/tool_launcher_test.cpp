#include "services/local_llm/tool_launcher.hpp"

#include "support/fake_bin.hpp"
#include "support/file_bytes.hpp"
#include "support/named_process.hpp"
#include "support/temp_home.hpp"
#include "services/tools/catalogue.hpp"
#include "support/posix_only.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;

TEST(Throttle, ThreeWholeSeconds) {
  LaunchTimes times;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(recently_launched(times, "cursor", t0));
  record_launch_time(times, "cursor", t0);
  EXPECT_TRUE(recently_launched(times, "cursor", t0 + 1s));
  EXPECT_TRUE(recently_launched(times, "cursor", t0 + 2999ms));
  EXPECT_FALSE(recently_launched(times, "cursor", t0 + 3s));
  EXPECT_TRUE(recently_launched(times, "cursor", t0 - 5s)) << "a clock behind the record counts as no time";
  EXPECT_FALSE(recently_launched(times, "Cursor", t0 + 1s));
}

TEST(PlanLaunch, Table) {
  RelayValues full{"sk-1", "http://127.0.0.1:9/v1", "qwen3-coder", "VANTREEL_GROK_API_KEY"};
  struct Case {
    const char* name;
    const char* tool;
    RelayValues relay;
    std::optional<std::string> mimo;
    const char* line;
    Env env;
  } cases[] = {
      {"codex gets no variables", "codex", full, {}, "codex", {}},
      {"opencode gets the model", "opencode", full, {}, "opencode --model vantreel/qwen3-coder",
       {{"OPENAI_API_KEY", "sk-1"}, {"VANTREEL_GROK_API_KEY", "sk-1"}, {"OPENAI_BASE_URL", "http://127.0.0.1:9/v1"}}},
      {"opencode without a model", "opencode", {}, {}, "opencode", {}},
      {"mimocode takes its own model", "mimocode", full, "mimo-7b", "mimocode --model vantreel/mimo-7b",
       {{"OPENAI_API_KEY", "sk-1"}, {"VANTREEL_GROK_API_KEY", "sk-1"}, {"OPENAI_BASE_URL", "http://127.0.0.1:9/v1"}}},
      {"mimocode without one", "mimocode", {std::nullopt, std::nullopt, "ignored", std::nullopt}, {}, "mimocode", {}},
      {"other tools never get --model", "aider", {std::nullopt, std::nullopt, "m", std::nullopt}, {}, "aider", {}},
      {"envKey without apiKey sets nothing", "grok", {std::nullopt, std::nullopt, std::nullopt, "X_KEY"}, {}, "grok", {}},
      {"envKey PATH refused", "grok", {"k", std::nullopt, std::nullopt, "PATH"}, {}, "grok", {{"OPENAI_API_KEY", "k"}}},
      {"envKey LD_PRELOAD refused", "grok", {"k", std::nullopt, std::nullopt, "LD_PRELOAD"}, {}, "grok", {{"OPENAI_API_KEY", "k"}}},
      {"envKey lower case refused", "grok", {"k", std::nullopt, std::nullopt, "grok_key"}, {}, "grok", {{"OPENAI_API_KEY", "k"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = plan_tool_launch(c.tool, c.tool, c.relay, c.mimo);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->command_line, c.line);
    EXPECT_EQ(plan->env, c.env);
  }
}

// The model id comes from a file: it reaches the line as one word of data for the shell that
// reads it (sh on Linux, cmd on Windows), or the start is refused.
TEST(PlanLaunch, ModelIdIsOneWordForTheShell) {
  constexpr const char* kRefused = nullptr;
  struct Case {
    const char* id;
    const char* sh;   // shell_quote("vantreel/" + id)
    const char* cmd;  // cmd_quote(...), or refused
  } cases[] = {
      {"qwen3-coder:7b", "vantreel/qwen3-coder:7b", "vantreel/qwen3-coder:7b"},
      {"q c", "'vantreel/q c'", "\"vantreel/q c\""},
      {"x&calc", "'vantreel/x&calc'", "\"vantreel/x&calc\""},
      {"a|b^c<d>e(f)", "'vantreel/a|b^c<d>e(f)'", "\"vantreel/a|b^c<d>e(f)\""},
      {"it's", R"('vantreel/it'\''s')", "\"vantreel/it's\""},
      {"x; rm -rf ~ 'q'", R"('vantreel/x; rm -rf ~ '\''q'\''')", "\"vantreel/x; rm -rf ~ 'q'\""},
      {"dir\\", "'vantreel/dir\\'", "\"vantreel/dir\\\\\""},
      {"a\"b", "'vantreel/a\"b'", kRefused},
      {"%OPENAI_API_KEY%", "'vantreel/%OPENAI_API_KEY%'", kRefused},
      {"hi!", "'vantreel/hi!'", kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::string word = std::string("vantreel/") + c.id;
    EXPECT_EQ(shell_quote(word), c.sh);
    auto cmd = cmd_quote(word);
    if (c.cmd) {
      ASSERT_TRUE(cmd) << cmd.error();
      EXPECT_EQ(*cmd, c.cmd);
    } else {
      ASSERT_FALSE(cmd);
      EXPECT_EQ(cmd.error().rfind("Spawn error: ", 0), 0u) << cmd.error();
    }
#ifdef _WIN32
    const char* expected = c.cmd;
#else
    const char* expected = c.sh;
#endif
    auto plan = plan_tool_launch("opencode", "opencode", {"k", {}, c.id, {}}, std::nullopt);
    if (expected) {
      ASSERT_TRUE(plan) << plan.error();
      EXPECT_EQ(plan->command_line, std::string("opencode --model ") + expected);
    } else {
      ASSERT_FALSE(plan);
      EXPECT_EQ(plan.error(), cmd.error());
    }
  }
}

TEST(PlanLaunch, ControlCharactersRefuseTheStart) {
  for (RelayValues relay : {RelayValues{"k\n", {}, {}, {}}, RelayValues{{}, "http://x\r\nHost: y", {}, {}},
                            RelayValues{{}, {}, "m\x1b", {}}}) {
    auto plan = plan_tool_launch("opencode", "opencode", relay, std::nullopt);
    ASSERT_FALSE(plan);
    EXPECT_NE(plan.error().find("control characters"), std::string::npos);
  }
}

TEST(PlanLaunch, EnvKeyRule) {
  for (const char* ok : {"A", "_X", "VANTREEL_GROK_API_KEY", "K9"}) EXPECT_TRUE(is_allowed_env_key(ok)) << ok;
  for (const char* bad : {"", "9K", "a", "HOME", "PATH", "LD_LIBRARY_PATH", "A-B", "A B", "A=B"})
    EXPECT_FALSE(is_allowed_env_key(bad)) << bad;
}

TEST(RelayFile, OnlyStringValuesOfAPlainToolName) {
  testing::TempHome home;
  testing::write_all(home.data_dir() / "grok.json", R"({"apiKey":7,"baseUrl":"http://b","envKey":"E","modelId":null})");
  auto values = read_relay_values(*tool_relay_path("grok"));
  EXPECT_FALSE(values.api_key);
  EXPECT_EQ(values.base_url, "http://b");
  EXPECT_EQ(values.env_key, "E");
  EXPECT_FALSE(values.model_id);
  EXPECT_FALSE(tool_relay_path("../secrets"));
  testing::write_all(home.data_dir() / "bad.json", "{oops");
  EXPECT_FALSE(read_relay_values(*tool_relay_path("bad")).base_url);
}

// Launching a stub tool: its environment and working folder, as it dumps them.
TEST(SpawnTool, TheChildSeesTheRelayEnvironment) {
  VANTREEL_POSIX_ONLY("a /bin/sh fake body");
  testing::TempHome home;
  testing::FakeBin bin(true);
  auto dump = home.path() / "env.txt";
  bin.add_script("x-terminal-emulator", "shift; exec \"$@\"");  // "-e", then the command
  bin.add_script("mytool", "cd_now=$(pwd); env > '" + dump.string() + ".tmp'; echo \"PWD_AT=$cd_now\" >> '" +
                               dump.string() + ".tmp'; echo \"ARGS=$*\" >> '" + dump.string() + ".tmp'; mv '" +
                               dump.string() + ".tmp' '" + dump.string() + "'");
  testing::write_all(home.data_dir() / "opencode.json",
                     R"({"apiKey":"sk-test","baseUrl":"http://127.0.0.1:1/v1","modelId":"q c","envKey":"MY_KEY"})");
  ASSERT_TRUE(spawn_tool_with_env("opencode", "mytool"));
  for (int i = 0; i < 300 && !fs::exists(dump); ++i) std::this_thread::sleep_for(10ms);
  auto text = testing::read_all(dump);
  EXPECT_NE(text.find("\nOPENAI_API_KEY=sk-test\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMY_KEY=sk-test\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nOPENAI_BASE_URL=http://127.0.0.1:1/v1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("PWD_AT=" + home.path().string() + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("ARGS=--model vantreel/q c\n"), std::string::npos) << text;
}

TEST(SpawnTool, ShellUriGoesToXdgOpen) {
  VANTREEL_POSIX_ONLY("a /bin/sh xdg-open");
  testing::TempHome home;
  testing::FakeBin bin(true);
  auto seen = home.path() / "uri.txt";
  bin.add_script("xdg-open", "echo \"$1\" > '" + seen.string() + "'");
  ASSERT_TRUE(launch_via_shell_uri("codexdesktop", "codex://open"));
  for (int i = 0; i < 300 && testing::read_all(seen).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testing::read_all(seen), "codex://open\n");
}

TEST(KillByName, EndsOnlyProcessesOfThatExecutable) {
#ifdef _WIN32
  const std::string name = "VT-Sleep-Tool.exe";  // Windows lists image names, matched without case
#else
  const std::string name = "vt-sleep-tool";
#endif
  testing::TempHome home;
  auto a = testing::start_named_sleep(home.path(), "vt-sleep-tool");
  auto b = testing::start_named_sleep(home.path(), "vt-other-tool");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(kill_processes_named(name));
  EXPECT_TRUE(a.wait_for(5s).has_value());
  EXPECT_FALSE(b.try_wait().has_value());
  EXPECT_FALSE(kill_processes_named(name));
}

TEST(MimocodeModel, ReadFromMimoCodesOwnConfiguration) {
  testing::TempHome home;
  EXPECT_FALSE(current_mimocode_model());
  testing::write_all(home.path() / ".config" / "mimocode" / "mimocode.json", R"({"model":"vantreel/mimo-7b"})");
  EXPECT_EQ(current_mimocode_model(), "mimo-7b");
  set_mimocode_model_reader([] { return std::optional<std::string>("seam"); });
  EXPECT_EQ(current_mimocode_model(), "seam");
  set_mimocode_model_reader(nullptr);
}

TEST(ImageNames, FileNamesOnceInOrder) {
  EXPECT_EQ(tools::image_names_of({"C:\\Program Files\\Cursor\\Cursor.exe", "%LOCALAPPDATA%/cursor/Cursor.exe",
                                   "/usr/bin/cursor", "C:\\dir\\", "bad\xff"}),
            (std::vector<std::string>{"Cursor.exe", "cursor"}));
  EXPECT_TRUE(tools::tool_image_names("no-such-tool").empty());
}

}  // namespace
}  // namespace vantreel::services::local_llm
