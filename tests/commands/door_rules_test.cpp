// What the commands refuse before they act, through the dispatcher over the real groups: texts
// that a C call would cut short, relative project paths, tool pages that do not exist, and data
// files that are FIFOs. Each row is a hostile input and the exact answer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/groups.hpp"
#include "ipc/dispatcher.hpp"
#include "services/model_manager.hpp"
#include "services/tools/catalogue.hpp"
#include "support/fake_app.hpp"
#include "support/fake_bin.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "support/posix_only.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class DoorRulesTest : public ::testing::Test {
 protected:
  vantreel::testing::TempHome home;
  vantreel::testing::FakeBin bin{true};
  vantreel::testing::FakeApp app;
  vantreel::ipc::Dispatcher dispatcher{app, app.runtime(), vantreel::commands::register_all_groups};
  fs::path opened_log = home.path() / "opened.log";

  void SetUp() override {
    vantreel::services::tools::set_resource_dir(VANTREEL_SOURCE_RESOURCES);
    bin.add_script("xdg-open", "printf '%s\\n' \"$@\" >> '" + opened_log.string() + "'");
    app.states().manage(std::make_shared<vantreel::services::ModelManagerOptions>(
        vantreel::services::ModelManagerOptions{.executable_dir = home.path() / "no-exe"}));
  }

  void TearDown() override { vantreel::services::tools::reset_resource_dir(); }

  vantreel::testing::CommandReply call(const std::string& name, json args) {
    return vantreel::testing::invoke_and_wait(dispatcher, name, std::move(args));
  }
};

std::string cut(std::string_view a, char c, std::string_view b) { return std::string(a) + c + std::string(b); }

std::string invalid(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

constexpr const char* kNul = "contains a NUL character";

const json kModel = {{"name", "m"}, {"model", "m"}, {"baseUrl", "http://127.0.0.1:9/v1"}, {"apiKey", "k"}};

TEST_F(DoorRulesTest, TextsThatACCallWouldCutShortAreRefusedByName) {
  std::string folder = home.path().string();
  struct Row {
    const char* command;
    json args;
    std::string answer;
  } rows[] = {
      {"open_folder", {{"path", cut(folder, '\0', "b")}}, invalid("path", "open_folder", kNul)},
      {"open_folder", {{"path", cut(folder, '\n', "b")}}, invalid("path", "open_folder", "contains the control character U+000A")},
      {"open_folder", {{"path", cut(folder, '\x1b', "[2J")}}, invalid("path", "open_folder", "contains the control character U+001B")},
      {"launch_user_project", {{"launcherPath", cut(folder, '\0', "x.html")}}, invalid("launcherPath", "launch_user_project", kNul)},
      {"start_tool", {{"toolId", cut("codex", '\0', "x")}}, invalid("toolId", "start_tool", kNul)},
      {"start_tool", {{"toolId", "codex"}, {"startCommand", cut("codex", '\0', "; rm -rf ~")}}, invalid("startCommand", "start_tool", kNul)},
      {"apply_user_project_model", {{"modelsJsonPath", cut(folder + "/a", '\0', "b")}, {"modelInfo", kModel}},
       invalid("modelsJsonPath", "apply_user_project_model", kNul)},
      {"apply_user_project_model", {{"modelsJsonPath", cut(folder + "/a", '\r', "b")}, {"modelInfo", kModel}},
       invalid("modelsJsonPath", "apply_user_project_model", "contains the control character U+000D")},
      {"launch_game", {{"toolId", cut("reversi", '\x01', "")}, {"launchFile", "game.html"}},
       invalid("toolId", "launch_game", "contains the control character U+0001")},
      {"apply_model_to_tool", {{"toolId", cut("codex", '\0', "")}, {"modelInfo", kModel}}, invalid("toolId", "apply_model_to_tool", kNul)},
      {"delete_model", {{"internalId", cut("a", '\0', "b")}}, invalid("internalId", "delete_model", kNul)},
      {"set_avatar", {{"sourcePath", cut(folder, '\0', "x.png")}}, invalid("sourcePath", "set_avatar", kNul)},
      {"scan_gguf_files", {{"dir", cut(folder, '\0', "x")}}, invalid("dir", "scan_gguf_files", kNul)},
      {"download_model", {{"repo", "a/b"}, {"files", {"ok.gguf", cut("x", '\0', ".gguf")}}}, invalid("files", "download_model", kNul)},
      {"set_llm_custom_command", {{"exe", "llama-server"}, {"args", {"-m", cut("a", '\0', "b")}}}, invalid("args", "set_llm_custom_command", kNul)},
      {"pulse_save", {{"lang", cut("en", '\x7', "")}, {"items", json::array()}}, invalid("lang", "pulse_save", "contains the control character U+0007")},
      {"download_and_install_update", {{"version", cut("1.0", '\0', "/../../x")}}, invalid("version", "download_and_install_update", kNul)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args.dump());
    auto r = call(row.command, row.args);
    EXPECT_FALSE(r.resolved) << row.command;
    EXPECT_EQ(r.value(), row.answer);
  }
  // Nothing was opened, started or written.
  EXPECT_FALSE(fs::exists(opened_log));
  EXPECT_TRUE(app.page_windows.empty());
  EXPECT_FALSE(fs::exists(home.path() / "a"));
}

TEST_F(DoorRulesTest, TabIsAllowedInPathsAndControlsInCommandLines) {
  VANTREEL_SKIP_ON_WINDOWS("a Windows file name cannot hold a tab");
  fs::path tabbed = home.path() / "a\tb";
  fs::create_directories(tabbed);
  auto opened = call("open_folder", {{"path", tabbed.string()}});
  ASSERT_TRUE(opened.resolved) << opened.text;
  // The opener runs on its own: wait for its line.
  for (int i = 0; i < 3000 && !fs::exists(opened_log); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(vantreel::testing::read_all(opened_log), fs::canonical(tabbed).string() + "\n");
  // A command line holds its words; only NUL cuts one short.
  auto saved = call("set_llm_custom_command", {{"exe", "llama-server"}, {"args", {"--prompt", "a\nb\x1b"}}});
  EXPECT_TRUE(saved.resolved) << saved.text;
}

TEST_F(DoorRulesTest, ProjectModelFilesMustBeNamedByAnAbsolutePath) {
  fs::path cwd = fs::current_path();
  for (std::string path : {std::string("models.json"), std::string("rel/dir/models.json"), std::string("./x/models.json"),
                           std::string("../models.json")}) {
    SCOPED_TRACE(path);
    auto r = call("apply_user_project_model", {{"modelsJsonPath", path}, {"modelInfo", kModel}});
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.value(), "modelsJsonPath must be an absolute path: " + path);
  }
  EXPECT_FALSE(fs::exists(cwd / "rel"));
  EXPECT_FALSE(fs::exists(cwd / "x"));
  // An absolute path still gets its missing parent folders.
  fs::path target = home.path() / "new" / "deeper" / "models.json";
  auto ok = call("apply_user_project_model", {{"modelsJsonPath", target.string()}, {"modelInfo", kModel}});
  ASSERT_TRUE(ok.resolved) << ok.text;
  EXPECT_TRUE(fs::is_regular_file(target));
}

TEST_F(DoorRulesTest, LaunchGameRefusesToolsWithoutAPage) {
  for (std::string id : {std::string("chess"), std::string("codex"), std::string("vibe-trading"), std::string("Reversi ")}) {
    SCOPED_TRACE(id);
    auto r = call("launch_game", {{"toolId", id}, {"launchFile", "game.html"}});
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.value(), "Unknown tool: " + id);
  }
  EXPECT_TRUE(app.page_windows.empty());
  EXPECT_TRUE(call("launch_game", {{"toolId", "translator"}, {"launchFile", "game.html"}}).resolved);
  EXPECT_EQ(app.page_windows.size(), 1u);
}

// A FIFO named models.json answers at once: read as unreadable, kept, never overwritten. Should
// the read ever wait for a writer again, the guard writes to it so that the test ends and fails.
TEST_F(DoorRulesTest, AFifoInPlaceOfModelsJsonDoesNotHoldTheCommands) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only fixture: a FIFO";
#else
  fs::path fifo = home.data_dir() / "config" / "models.json";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> done{false};
  std::thread guard([&] {
    for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(100ms);
    if (done) return;
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      (void)!::write(fd, "[]", 2);
      ::close(fd);
    }
  });
  auto listed = call("get_models", json::object());
  auto added = call("add_model", {{"input", {{"name", "n"}, {"model", "m"}, {"baseUrl", "http://127.0.0.1:9/v1"}, {"apiKey", "k"}}}});
  done = true;
  guard.join();
  EXPECT_TRUE(listed.resolved) << listed.text;
  EXPECT_EQ(listed.text, "[]");
  EXPECT_FALSE(added.resolved);
  EXPECT_EQ(added.value(), "Failed to save models: " + fifo.string() +
                               " exists but could not be read (Not a regular file (os error 22)); it was left unchanged");
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
#endif
}

// A secret is at most 1 MiB, and so is what an envelope of one opens to; a larger one is refused
// before anything is enciphered or decoded.
TEST_F(DoorRulesTest, SecretsOverOneMebibyteAreRefused) {
  const std::string mib(1024 * 1024, 's');
  auto sealed = call("encrypt_secret", {{"plaintext", mib}});
  ASSERT_TRUE(sealed.resolved) << sealed.text.substr(0, 200);
  const std::string envelope = json::parse(sealed.text).get<std::string>();
  auto opened = call("decrypt_secret", {{"encrypted", envelope}});
  ASSERT_TRUE(opened.resolved);
  EXPECT_EQ(json::parse(opened.text).get<std::string>(), mib);
  struct Row {
    const char* command;
    json args;
  } rows[] = {
      {"encrypt_secret", {{"plaintext", mib + "s"}}},
      {"decrypt_secret", {{"encrypted", mib + "s"}}},
      {"decrypt_secret", {{"encrypted", envelope + "00"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    auto r = call(row.command, row.args);
    EXPECT_FALSE(r.resolved);
    EXPECT_EQ(r.value(), "Secret too large (over 1 MiB)");
  }
}

}  // namespace

// A file of ours with a member this build does not know, nested to any depth: within the limit for
// outside JSON the member is carried through the save; deeper, the file is unreadable like any
// broken one. It reads as nothing stored, goes aside with its bytes at the next save, and the
// save answers; nothing copies or writes the deep value (a recursive copy of it ran the stack out).
TEST_F(DoorRulesTest, StoredRecordsNestedTooDeepAreKeptAsideAndTheSaveGoesOn) {
  const json model = {{"name", "n"}, {"model", "m"}, {"baseUrl", "http://127.0.0.1:9/v1"}, {"apiKey", "k"}};
  const json server = {{"id", "box"}, {"host", "127.0.0.1"}, {"port", 22}, {"username", "u"}, {"password", "p"}};
  struct Store {
    const char* name;
    fs::path file;
    const char* read;
    const char* save;
    json args;
  } stores[] = {
      {"settings", home.data_dir() / "settings.json", "get_settings", "save_settings", {{"settings", {{"locale", "ja"}}}}},
      {"models", home.data_dir() / "config" / "models.json", "get_models", "add_model", {{"input", model}}},
      {"saved servers", home.data_dir() / "config" / "ssh_servers.json", "load_ssh_servers", "save_ssh_server", server},
  };
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  for (const Store& store : stores) {
    for (std::size_t depth : {100u, 1'000u, 100'000u, 1'000'000u}) {
      SCOPED_TRACE(std::string(store.name) + " " + std::to_string(depth));
      fs::remove_all(home.data_dir());
      ASSERT_TRUE(call(store.save, store.args).resolved);  // a file of the store's own making
      // The unknown member goes into the first record.
      std::string text = vantreel::testing::read_all(store.file);
      text.insert(text.find('{') + 1, "\"deep\":" + nested(depth) + ",");
      vantreel::testing::write_all(store.file, text);

      auto read = call(store.read, json::object());
      ASSERT_TRUE(read.resolved) << read.text.substr(0, 200);
      auto saved = call(store.save, store.args);
      ASSERT_TRUE(saved.resolved) << saved.text.substr(0, 200);
      fs::path aside = store.file;
      aside += ".corrupt";
      const std::string now = vantreel::testing::read_all(store.file);
      if (depth <= 100) {
        EXPECT_NE(now.find("\"deep\""), std::string::npos) << "an unknown member was lost";
        EXPECT_FALSE(fs::exists(aside));
      } else {
        EXPECT_EQ(now.find("deep"), std::string::npos);
        ASSERT_TRUE(fs::exists(aside));
        EXPECT_EQ(vantreel::testing::read_all(aside), text) << "the unreadable file was not kept as it was";
      }
    }
  }
}
