// The folders of the program's own files are owner-only, whichever command writes first: the
// envelope key that encrypt_secret or save_ssh_server makes, and the other first writers beside it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands/groups.hpp"
#include "ipc/dispatcher.hpp"
#include "services/model_manager.hpp"
#include "services/tools/catalogue.hpp"
#include "support/fake_app.hpp"
#include "support/fake_bin.hpp"
#include "support/posix_only.hpp"
#include "support/temp_home.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const json kModel = {{"id", "m-1"}, {"name", "m"}, {"model", "m"}, {"baseUrl", "http://127.0.0.1:9/v1"},
                     {"apiKey", "sk-test-key"}};

// Each folder below `root` (and `root` itself) with its mode bits.
std::map<std::string, unsigned> folder_modes(const fs::path& root) {
  std::map<std::string, unsigned> modes;
  if (!fs::is_directory(root)) return modes;
  modes["."] = static_cast<unsigned>(fs::status(root).permissions() & fs::perms::mask);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_directory() && !it->is_symlink())
      modes[fs::relative(it->path(), root).string()] =
          static_cast<unsigned>(it->status().permissions() & fs::perms::mask);
  return modes;
}

TEST(OwnFolders, AreOwnerOnlyWhateverCommandWritesFirst) {
  VANTREEL_POSIX_ONLY("mode bits");
  struct {
    const char* command;
    json args;
    const char* made;  // a file the command wrote, below the data folder
  } rows[] = {
      {"encrypt_secret", {{"plaintext", "sk-first"}}, "config/.encryption_key"},
      {"save_ssh_server",
       {{"id", "a"}, {"host", "10.0.0.1"}, {"port", 22}, {"username", "root"}, {"password", "pw"}},
       "config/.encryption_key"},
      {"add_model", {{"input", {{"name", "k"}, {"apiKey", "sk-first"}}}}, "config/.encryption_key"},
      {"save_settings", {{"settings", json::object()}}, "settings.json"},
      {"set_llm_custom_command", {{"exe", "llama-server"}, {"args", json::array()}}, "llama-custom-command.json"},
      {"pulse_save",
       {{"lang", "en"},
        {"items", {{{"id", "n1"}, {"source", "s"}, {"title", "t"}, {"url", "https://example.com/n1"}}}}},
       "pulse"},
      {"seed_builtin_to_user_dir", {{"toolId", "reversi"}}, "reversi/game.html"},
      {"open_tool_paths_config", json::object(), "tool-paths.json"},
      {"apply_model_to_tool", {{"toolId", "codex"}, {"modelInfo", kModel}}, "originals"},
      {"apply_model_to_tool", {{"toolId", "opencode"}, {"modelInfo", kModel}}, "opencode.json"},
      {"apply_model_to_tool", {{"toolId", "grok"}, {"modelInfo", kModel}}, "grok.json"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    vantreel::testing::TempHome home;
    vantreel::testing::FakeBin bin{true};
    bin.add_script("xdg-open", "exit 0");
    vantreel::services::tools::set_resource_dir(VANTREEL_SOURCE_RESOURCES);
    vantreel::testing::FakeApp app;
    app.states().manage(std::make_shared<vantreel::services::ModelManagerOptions>(
        vantreel::services::ModelManagerOptions{.executable_dir = home.path() / "no-exe"}));
    vantreel::ipc::Dispatcher dispatcher{app, app.runtime(), vantreel::commands::register_all_groups};

    auto reply = vantreel::testing::invoke_and_wait(dispatcher, row.command, row.args);
    EXPECT_TRUE(reply.resolved) << reply.text;
    EXPECT_TRUE(fs::exists(home.data_dir() / row.made)) << row.made;
    auto modes = folder_modes(home.data_dir());
    EXPECT_FALSE(modes.empty());
    for (const auto& [folder, mode] : modes) EXPECT_EQ(mode, 0700u) << folder << " is " << std::oct << mode;
    vantreel::services::tools::reset_resource_dir();
  }
}

}  // namespace
