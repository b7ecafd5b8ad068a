#include "ipc/dispatcher.hpp"

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "commands/groups.hpp"
#include "ipc/reply.hpp"
#include "services/local_llm/store_services.hpp"
#include "services/model_directory.hpp"
#include "services/tools/catalogue.hpp"
#include "support/fake_bin.hpp"
#include "support/fake_app.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_home.hpp"

namespace vantreel::ipc {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Answer;

// Every command: name, where it runs, its first sent key and whether that key is required.
struct Row {
  const char* name;
  Mode mode;
  const char* first_key;  // "" when the command takes no sent argument
  bool required;
};
constexpr Mode S = Mode::Sync;
constexpr Mode A = Mode::Async;
const Row kCommands[] = {
    {"app_ready", A, "", false},
    {"add_model", S, "input", true},
    {"scan_tools", A, "", false},
    {"get_models", S, "", false},
    {"test_model", A, "internalId", true},
    {"ping_model", A, "internalId", true},
    {"start_tool", A, "toolId", true},
    {"detect_gpu", S, "", false},
    {"pulse_save", S, "lang", true},
    {"set_avatar", S, "sourcePath", true},
    {"get_avatar", S, "", false},
    {"launch_game", A, "toolId", true},
    {"open_folder", A, "path", true},
    {"agent_abort", A, "serverKey", true},
    {"agent_reset", A, "serverKey", true},
    {"delete_model", S, "internalId", true},
    {"update_model", S, "internalId", true},
    {"get_gpu_info", S, "", false},
    {"get_settings", S, "", false},
    {"read_log_tail", A, "lines", true},
    {"save_settings", S, "settings", true},
    {"scan_hf_models", A, "dir", true},
    {"add_models_dir", A, "", false},
    {"download_model", A, "repo", true},
    {"pause_download", S, "", false},
    {"decrypt_secret", A, "encrypted", true},
    {"encrypt_secret", A, "plaintext", true},
    {"parasite_abort", A, "agentId", true},
    {"parasite_reset", A, "agentId", true},
    {"pulse_load_all", S, "lang", true},
    {"stop_llm_server", A, "", false},
    {"get_models_dirs", S, "", false},
    {"scan_gguf_files", A, "dir", true},
    {"cancel_download", S, "files", false},
    {"get_system_info", S, "", false},
    {"save_ssh_server", A, "id", true},
    {"is_key_destroyed", S, "internalId", true},
    {"start_llm_server", A, "modelPath", true},
    {"get_download_dir", S, "", false},
    {"set_download_dir", A, "", false},
    {"get_store_models", A, "", false},
    {"load_ssh_servers", A, "", false},
    {"get_ulvane_hints", S, "", false},
    {"pulse_list_dates", S, "lang", true},
    {"remove_models_dir", S, "dir", true},
    {"remove_ssh_server", A, "id", true},
    {"get_install_index", S, "", false},
    {"ai_career_heatmap", A, "", false},
    {"agent_send_message", A, "request", true},
    {"apply_model_to_tool", A, "toolId", true},
    {"launch_user_project", A, "launcherPath", true},
    {"get_llm_server_info", A, "", false},
    {"get_llm_server_logs", A, "", false},
    {"get_model_directory", A, "", false},
    {"ssh_test_connection", A, "host", true},
    {"install_local_engine", A, "runtime", true},
    {"parasite_send_message", A, "request", true},
    {"ai_career_token_bytes", A, "", false},
    {"open_tool_paths_config", A, "", false},
    {"get_llm_custom_command", A, "", false},
    {"set_llm_custom_command", A, "exe", true},
    {"get_llm_default_command", A, "modelPath", true},
    {"get_local_engine_status", A, "runtime", false},
    {"parasite_list_installed", A, "", false},
    {"restore_tool_to_official", A, "toolId", true},
    {"apply_user_project_model", A, "modelsJsonPath", true},
    {"seed_builtin_to_user_dir", A, "toolId", true},
    {"clear_llm_custom_command", A, "", false},
    {"ai_career_family_history", A, "family", true},
    {"download_and_install_update", A, "version", true},
    {"list_engine_release_options", A, "runtime", true},
};

std::string quoted(const std::string& s) { return "\"" + s + "\""; }
std::string missing(const std::string& cmd, const std::string& key) {
  return quoted("invalid args `" + key + "` for command `" + cmd + "`: command " + cmd + " missing required key " + key);
}
// Commands without sent arguments whose bodies are built; their replies are checked with their
// commands, here only that they answer.
bool is_built(const std::string& cmd) {
  // One name a line, so that each group adds its own without touching the others.
  static const std::set<std::string> built = {
      "get_models",       "get_model_directory",   "get_settings",
      "get_avatar",       "get_system_info",       "scan_tools",
      "get_install_index", "open_tool_paths_config", "ai_career_heatmap",
      "ai_career_token_bytes",
      "get_ulvane_hints",
      "parasite_list_installed",
      "load_ssh_servers",
      "get_llm_custom_command",
      "clear_llm_custom_command",
      "get_store_models", "pause_download", "cancel_download", "get_local_engine_status",
      "detect_gpu",
      "get_gpu_info",
      "get_models_dirs",
      "add_models_dir",
      "get_download_dir",
      "set_download_dir",
      "get_llm_server_info",
      "get_llm_server_logs",
  };
  return built.count(cmd) > 0;
}
// Built commands without sent arguments that refuse in the state the tests leave.
std::optional<std::string> built_refusal(const std::string& cmd) {
  if (cmd == "stop_llm_server") return "\"Server not running\"";
  return std::nullopt;
}
std::string unavailable(const std::string& cmd) { return quoted("command `" + cmd + "` is not available in this build"); }

class DispatcherTest : public ::testing::Test {
 protected:
  // Dispatches and waits for the answer; checks that a sync command answered before dispatch
  // returned, on the calling thread, and an async one on a thread of the run time.
  Answer::Value call(const std::string& name, Payload payload) {
    Answer answer;
    auto mode = dispatcher_.mode_of(name);
    EXPECT_TRUE(mode.has_value()) << name;
    EXPECT_TRUE(dispatcher_.dispatch(answer.invocation(name, std::move(payload))));
    if (mode == Mode::Sync) {
      EXPECT_TRUE(answer.has_value()) << name << " answered after dispatch returned";
    }
    Answer::Value v = answer.wait();
    if (mode == Mode::Sync) {
      EXPECT_EQ(v.thread, std::this_thread::get_id()) << name;
    } else {
      EXPECT_NE(v.thread, std::this_thread::get_id()) << name;
    }
    EXPECT_EQ(answer.count(), 1) << name;
    return v;
  }
  std::string rejected(const std::string& name, Payload payload) {
    auto v = call(name, std::move(payload));
    EXPECT_FALSE(v.resolved) << name << " resolved " << v.json;
    return v.json;
  }

  DispatcherTest() {
    // The model directory feed asks a loopback server that has nothing, never the maker's host.
    feed_.set_fallback([](const auto&) { return testing::ScriptedReply::text(404, ""); });
    app_.states().manage(std::make_shared<services::ModelDirectoryOptions>(
        services::ModelDirectoryOptions{.host = feed_.base_url()}));
    // So does the model store, for every origin it has.
    app_.states().manage(std::make_shared<std::shared_ptr<services::local_llm::StoreServices>>(
        std::make_shared<services::local_llm::StoreServices>(
            services::local_llm::StoreOrigins::all_at(feed_.base_url()))));
    // The tool commands find the shipped definitions, and open files with an opener that does nothing.
    services::tools::set_resource_dir(VANTREEL_SOURCE_RESOURCES);
    bin_.add_script("xdg-open", "exit 0");
    bin_.add_script("explorer", "exit 0");  // Windows' opener
  }
  ~DispatcherTest() override {
    services::tools::reset_resource_dir();
    services::tools::clear_tool_definitions();
  }

  testing::TempHome home_;
  testing::FakeBin bin_;
  testing::ScriptedHttpServer feed_;
  testing::FakeApp app_;
  Dispatcher dispatcher_{app_, app_.runtime(), commands::register_all_groups};
};

TEST_F(DispatcherTest, EveryCommandRunsWhereTheTableSaysAndReadsItsFirstArgument) {
  std::size_t sync = 0;
  for (const Row& row : kCommands) {
    ASSERT_EQ(dispatcher_.mode_of(row.name), row.mode) << row.name;
    sync += row.mode == Mode::Sync;
    auto v = call(row.name, json::object());
    if (row.required) {
      EXPECT_EQ(v.json, missing(row.name, row.first_key));
      EXPECT_FALSE(v.resolved);
    } else if (std::string(row.name) == "app_ready") {
      EXPECT_TRUE(v.resolved);
      EXPECT_EQ(v.json, "null");
    } else if (is_built(row.name)) {
      // Built: their replies are checked with their commands; here only that they answer.
      EXPECT_TRUE(v.resolved) << row.name << " " << v.json;
    } else if (auto refusal = built_refusal(row.name)) {
      EXPECT_EQ(v.json, *refusal) << row.name;
    } else {
      EXPECT_EQ(v.json, unavailable(row.name)) << row.name;
    }
  }
  EXPECT_EQ(std::size(kCommands), 71u);
  EXPECT_EQ(sync, 22u);
}

TEST_F(DispatcherTest, UnknownNamesAreLeftToTheCaller) {
  for (const char* name : {"Get_Settings", "get_settings ", " get_settings", "getSettings", "get_setting",
                           "get_settingss", "GET_SETTINGS", "", "get-settings", "get_settings\n",
                           "download_and_install_updatex", "plugin:log|log"}) {
    Answer answer;
    Invocation inv = answer.invocation(name, json::object());
    EXPECT_FALSE(dispatcher_.dispatch(std::move(inv))) << name;
    EXPECT_FALSE(answer.has_value());
    answer_unknown(inv);  // the invocation is still whole
    EXPECT_EQ(answer.wait().json, reply::text(std::string("Command ") + name + " not found"));

    Answer via_invoke;
    dispatcher_.invoke(via_invoke.invocation(name, json::object()));
    EXPECT_EQ(via_invoke.wait().json, reply::text(std::string("Command ") + name + " not found"));
  }
}

TEST_F(DispatcherTest, ConversionFailuresNameTheKey) {
  struct Case {
    const char* name;
    json payload;
    const char* key;
    const char* reason;
  };
  const json ssh = {{"host", "h"}, {"username", "u"}, {"password", "p"}};
  auto with = [](json base, const char* k, json v) {
    base[k] = std::move(v);
    return base;
  };
  const Case cases[] = {
      {"ssh_test_connection", with(ssh, "port", 65536), "port", "invalid value: integer `65536`, expected u16"},
      {"ssh_test_connection", with(ssh, "port", -1), "port", "invalid value: integer `-1`, expected u16"},
      {"ssh_test_connection", with(ssh, "port", "22"), "port", "invalid type: string \"22\", expected u16"},
      {"ssh_test_connection", with(ssh, "port", nullptr), "port", "invalid type: null, expected u16"},
      {"read_log_tail", {{"lines", -1}}, "lines", "invalid value: integer `-1`, expected u64"},
      {"read_log_tail", {{"lines", 3.0}}, "lines", "invalid type: floating point `3.0`, expected u64"},
      {"read_log_tail", {{"lines", true}}, "lines", "invalid type: boolean `true`, expected u64"},
      {"start_llm_server", {{"modelPath", "m"}, {"port", 1}, {"gpuLayers", 2.5}}, "gpuLayers",
       "invalid type: floating point `2.5`, expected i32"},
      {"start_llm_server", {{"modelPath", "m"}, {"port", 1}, {"gpuLayers", -2147483649LL}}, "gpuLayers",
       "invalid value: integer `-2147483649`, expected i32"},
      {"start_llm_server", {{"modelPath", "m"}, {"port", 1}, {"contextSize", 4294967296LL}}, "contextSize",
       "invalid value: integer `4294967296`, expected u32"},
      {"start_llm_server", {{"modelPath", "m"}, {"port", 1}, {"runtime", 5}}, "runtime",
       "invalid type: integer `5`, expected a string"},
      {"list_engine_release_options", {{"runtime", "cpu"}, {"topN", -3}}, "topN",
       "invalid value: integer `-3`, expected u64"},
      {"set_llm_custom_command", {{"exe", "x"}, {"args", {"a", 1}}}, "args", "invalid type: integer `1`, expected a string"},
      {"download_model", {{"repo", "r"}, {"files", "a.gguf"}}, "files",
       "invalid type: string \"a.gguf\", expected a sequence"},
      {"download_model", {{"repo", "r"}, {"files", nullptr}}, "files", "invalid type: null, expected a sequence"},
      {"cancel_download", {{"files", {{"a", 1}}}}, "files", "invalid type: map, expected a sequence"},
      {"open_folder", {{"path", {1, 2}}}, "path", "invalid type: sequence, expected a string"},
      {"save_settings", {{"settings", "dark"}}, "settings", "invalid type: string \"dark\", expected struct AppSettings"},
      {"pulse_save", {{"lang", "en"}, {"items", json::object()}}, "items", "invalid type: map, expected a sequence"},
      {"save_settings", {{"settings", {{"locale", 5}}}}, "settings", "invalid type: integer `5`, expected a string"},
      {"add_model", {{"input", {1}}}, "input", "invalid type: integer `1`, expected a string"},
      {"add_model", {{"input", "x"}}, "input", "invalid type: string \"x\", expected struct AddModelInput"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rejected(c.name, c.payload),
              reply::text(std::string("invalid args `") + c.key + "` for command `" + c.name + "`: " + c.reason))
        << c.name << " " << c.payload.dump();
  }
}

TEST_F(DispatcherTest, ValuesAtTheEdgesOfTheirRangesAndAbsentOptionalsPass) {
  // Built: they answer (nothing listens on these loopback ports).
  const std::pair<const char*, json> answered[] = {
      {"ssh_test_connection", {{"host", "127.0.0.1"}, {"port", 65535}, {"username", "u"}, {"password", ""}}},
      {"ssh_test_connection", {{"host", "127.0.0.1"}, {"port", 0}, {"username", "u"}, {"password", ""}}},
      {"save_ssh_server", {{"id", "1"}, {"host", "h"}, {"port", 22}, {"username", "u"}, {"password", "p"}, {"alias", nullptr}}},
  };
  for (const auto& [name, payload] : answered) {
    auto v = call(name, payload);
    EXPECT_TRUE(v.resolved) << name << " " << v.json;
  }
  // The start reads every argument, then refuses a port without room for llama-server's own.
  const json starts[] = {
      {{"modelPath", "m"}, {"port", 65535}},
      {{"modelPath", "m"}, {"port", 65535}, {"gpuLayers", nullptr}, {"contextSize", nullptr}, {"runtime", nullptr}},
      {{"modelPath", "m"}, {"port", 65535}, {"gpuLayers", -2147483648LL}, {"contextSize", 4294967295LL}},
  };
  for (const auto& payload : starts) {
    auto text = rejected("start_llm_server", payload);
    EXPECT_NE(text.find("leaves no room for the internal port"), std::string::npos) << text << " " << payload.dump();
  }
  const std::pair<const char*, json> store_cases[] = {
      {"list_engine_release_options", {{"runtime", "cpu"}, {"topN", 18446744073709551615ULL}}},
      {"cancel_download", json::object()},
      {"cancel_download", {{"files", nullptr}}},
      {"cancel_download", {{"files", json::array()}}},
  };
  for (const auto& [name, payload] : store_cases) {
    auto v = call(name, payload);
    EXPECT_TRUE(v.resolved) << name << " " << v.json;
    EXPECT_EQ(v.json, std::string(name) == "cancel_download" ? "null" : "[]") << name;
  }
  auto launched = call("launch_game", json{{"toolId", "reversi"}, {"launchFile", "f"}, {"modelConfig", {{"any", {1, "thing"}}}}});
  EXPECT_TRUE(launched.resolved) << launched.json;
  auto listed = call("get_models", json{{"unrelated", "members are ignored"}});
  EXPECT_TRUE(listed.resolved);
  EXPECT_EQ(listed.json, "[]");
  // A built body runs: the injected handle is not replaced by a sent member.
  auto saved = call("save_settings", json{{"settings", json::object()}, {"app", 5}});
  EXPECT_TRUE(saved.resolved) << saved.json;
  EXPECT_EQ(saved.json, "null");
}

TEST_F(DispatcherTest, OnlyTheFirstBadArgumentIsReported) {
  EXPECT_EQ(rejected("ssh_test_connection", json{{"host", 5}, {"port", 70000}}),
            reply::text("invalid args `host` for command `ssh_test_connection`: invalid type: integer `5`, expected a string"));
  EXPECT_EQ(rejected("save_ssh_server", json{{"port", "x"}, {"host", 1}}), missing("save_ssh_server", "id"));
  EXPECT_EQ(rejected("save_ssh_server", json{{"id", "i"}, {"host", "h"}, {"port", 99999}}),
            reply::text("invalid args `port` for command `save_ssh_server`: invalid value: integer `99999`, expected u16"));
}

TEST_F(DispatcherTest, PayloadsThatAreNotObjects) {
  for (json payload : {json::array({1, 2}), json("text"), json(nullptr), json(7)}) {
    EXPECT_EQ(rejected("save_ssh_server", payload), missing("save_ssh_server", "id")) << payload.dump();
    auto cancelled = call("cancel_download", payload);
    EXPECT_TRUE(cancelled.resolved) << payload.dump();
  }
  // A raw byte payload refuses every sent argument, optional ones too, but not commands without any.
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  for (const Row& row : kCommands) {
    auto v = call(row.name, bytes);
    if (*row.first_key) {
      EXPECT_EQ(v.json, reply::text(std::string("invalid args `") + row.first_key + "` for command `" + row.name +
                                    "`: command " + row.name + " expected a value for key " + row.first_key +
                                    " but the IPC call used a bytes payload"));
    } else if (is_built(row.name)) {
      EXPECT_TRUE(v.resolved) << row.name << " " << v.json;
    } else if (auto refusal = built_refusal(row.name)) {
      EXPECT_EQ(v.json, *refusal) << row.name;
    } else if (std::string(row.name) != "app_ready") {
      EXPECT_EQ(v.json, unavailable(row.name));
    }
  }
}

TEST_F(DispatcherTest, AsyncCommandsAnswerFromTheirTask) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  app_.on_app_ready = [released] { released.wait(); };
  Answer answer;
  ASSERT_TRUE(dispatcher_.dispatch(answer.invocation("app_ready", json{{"app", "ignored"}})));
  EXPECT_FALSE(answer.has_value());  // the body is still waiting
  release.set_value();
  auto v = answer.wait();
  EXPECT_TRUE(v.resolved);
  EXPECT_EQ(v.json, "null");
  EXPECT_EQ(app_.ready_calls.load(), 1);
}

TEST_F(DispatcherTest, ReadLogTail) {
  fs::path logs = home_.path() / "logs";
  fs::create_directories(logs);
  std::ofstream(logs / "vantreel.log", std::ios::binary) << "[x][INFO] \"quoted\"\ttab\r\nsecond\n";
  app_.log_dir = logs;
  auto v = call("read_log_tail", json{{"lines", 30}});
  EXPECT_TRUE(v.resolved);
  EXPECT_EQ(v.json, R"("[x][INFO] \"quoted\"\ttab\nsecond")");

  app_.log_dir = home_.path() / "missing";
  v = call("read_log_tail", json{{"lines", 30}});
  EXPECT_EQ(v.json, "\"\"");

  app_.log_dir_error = "no local data folder";
  EXPECT_EQ(rejected("read_log_tail", json{{"lines", 30}}), quoted("Could not resolve app log dir: no local data folder"));
}

TEST(Reply, JsonTextsOfPlainValues) {
  EXPECT_EQ(reply::text("a\"b\\c\n\x01/\xC3\xA9"), "\"a\\\"b\\\\c\\n\\u0001/\xC3\xA9\"");
  EXPECT_EQ(reply::text("bad \xFF end"), "\"bad \xEF\xBF\xBD end\"");
  EXPECT_EQ(reply::text_list({"a", "b"}), "[\"a\",\"b\"]");
  EXPECT_EQ(reply::json(json{{"b", 1}, {"a", {true, nullptr}}}), "{\"a\":[true,null],\"b\":1}");
}

TEST(EventEmitter, DeliversToCurrentSubscribers) {
  EventEmitter emitter;
  std::vector<std::string> got;
  std::uint64_t second = 0;
  auto first = emitter.subscribe([&](std::string_view e, const std::string& p) {
    got.push_back("1:" + std::string(e) + p);
    emitter.unsubscribe(second);  // unsubscribing during delivery is allowed
  });
  second = emitter.subscribe([&](std::string_view e, const std::string& p) { got.push_back("2:" + std::string(e) + p); });
  emitter.emit("download-progress", "{}");
  emitter.emit("agent_event", "1");
  emitter.unsubscribe(first);
  emitter.emit("agent_event", "2");
  EXPECT_EQ(got, (std::vector<std::string>{"1:download-progress{}", "2:download-progress{}", "1:agent_event1"}));
}

}  // namespace
}  // namespace vantreel::ipc

namespace vantreel::ipc {
namespace {

// A group's typed bodies, run through the registry as the dispatcher runs them.
TEST(Registry, TypedBodiesGetTheirArgumentsInOrder) {
  Registry r;
  r.sync("delete_model", args(arg::text("internalId")), [](Call&, std::string id) -> Result<std::string> {
    if (id.empty()) return make_error("empty id");
    return reply::text("deleted " + id);
  });
  r.async("save_ssh_server",
          args(arg::text("id"), arg::text("host"), arg::u16("port"), arg::text("username"), arg::text("password"),
               arg::opt_text("alias")),
          [](Call& call, std::string id, std::string host, std::uint16_t port, std::string user, std::string password,
             std::optional<std::string> alias) -> Awaitable<Result<std::string>> {
            auto work = [=] { return id + "|" + host + ":" + std::to_string(port) + "|" + user + "|" + password; };
            auto op = call.runtime().run_blocking(std::move(work));
            std::string joined = co_await std::move(op);
            co_return reply::text(joined + "|" + alias.value_or("<none>"));
          });
  EXPECT_THROW(r.sync("save_ssh_server", args(), [](Call&) -> Result<std::string> { return reply::null(); }),
               std::logic_error);  // wrong mode
  EXPECT_THROW(r.sync("no_such_command", args(), [](Call&) -> Result<std::string> { return reply::null(); }),
               std::logic_error);
  auto commands = r.take();

  testing::FakeApp app;
  Answer sync_answer;
  Call sync_call(sync_answer.invocation("delete_model", json{{"internalId", "m-1"}}), app, app.runtime());
  sync_call.answer(commands.at("delete_model")->sync(sync_call));
  EXPECT_EQ(sync_answer.wait().json, "\"deleted m-1\"");

  Answer empty_answer;
  Call empty_call(empty_answer.invocation("delete_model", json{{"internalId", ""}}), app, app.runtime());
  empty_call.answer(commands.at("delete_model")->sync(empty_call));
  EXPECT_EQ(empty_answer.wait().json, "\"empty id\"");  // a body's failure text passes unchanged

  const std::string long_text(200, 'h');  // beyond any short-string buffer
  Answer async_answer;
  auto command = commands.at("save_ssh_server");
  auto task = [command, long_text, &app, &async_answer]() -> Awaitable<void> {
    Call call(async_answer.invocation("save_ssh_server", json{{"id", "1"},
                                                               {"host", long_text},
                                                               {"port", 2222},
                                                               {"username", "root"},
                                                               {"password", "pw"}}),
              app, app.runtime());
    auto op = command->async(call);
    auto result = co_await std::move(op);
    call.answer(result);
  };
  boost::asio::co_spawn(app.runtime().io(), std::move(task), boost::asio::detached);
  EXPECT_EQ(async_answer.wait().json, "\"1|" + long_text + ":2222|root|pw|<none>\"");
}

}  // namespace
}  // namespace vantreel::ipc
