// Starting and stopping the local model server with a stand-in llama-server (and the real python3
// running stand-in vllm / sglang modules): the command lines, the state and its log, the PID file,
// the exit watcher's verdicts, and the proxy's shutdown signal.
#include "services/local_llm/server_lifecycle.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <nlohmann/json.hpp>

#include <sstream>
#include <thread>

#include "services/local_llm/launch_command.hpp"
#include "services/local_llm/pid_file.hpp"
#include "services/local_llm/server_start_checks.hpp"
#include "support/closed_port.hpp"
#include "support/fake_bin.hpp"
#include "support/file_bytes.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_client.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/process.hpp"
#include "support/posix_only.hpp"

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// One run time for every test here: the watcher threads of a server may still post to it after
// the test that started the server has ended.
Runtime& test_runtime() {
  static Runtime* rt = new Runtime(2, 2);
  return *rt;
}

struct Recorded {
  std::mutex mutex;
  Strings events;
  struct Proxy {
    std::uint16_t port, internal;
    WatchReceiver<bool> shutdown;
    std::string upstream_key;
  };
  std::vector<Proxy> proxies;
};

template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = 5s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// The log lines without their time of day.
Strings texts(const std::deque<std::string>& logs) {
  Strings out;
  for (const auto& l : logs) out.push_back(l.size() > 11 ? l.substr(11) : l);
  return out;
}

Strings lines_of(const std::string& text) {
  Strings out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class ServerLifecycle : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::FakeBin bin{true};
  fs::path llama = bin.dir() / kLlamaServerExe;
  fs::path argv_file = home.path() / "argv.txt";
  testing::ScopedEnv argv_env{"STUB_LLAMA_ARGV", argv_file.string()};
  std::shared_ptr<Recorded> rec = std::make_shared<Recorded>();
  ServerLaunchContext context;
  std::uint16_t port = pick_port();

  ServerLifecycle() {
    fs::copy_file(VANTREEL_STUB_LLAMA_SERVER, llama);  // a copy: its executable is named llama-server
    gpus(1);
    context.watch.runtime = &test_runtime();
    context.watch.emit = [rec = rec](std::string_view, std::string payload) {
      std::lock_guard lock(rec->mutex);
      rec->events.push_back(json::parse(payload).get<std::string>());
    };
    context.spawn_proxy = [rec = rec](std::uint16_t p, std::uint16_t internal, WatchReceiver<bool> shutdown,
                                      UnifiedProxyOptions options) {
      {
        std::lock_guard lock(rec->mutex);
        rec->proxies.push_back({p, internal, std::move(shutdown), options.upstream_key});
      }
      options.on_bound(Result<void>());
    };
    context.stale_wait = 10ms;
    write_gguf(home.path() / "models" / "qwen2.5-7b-q4.gguf");
    write_gguf(home.path() / "m.gguf");
  }
  // A file that starts like a GGUF model: the stand-in never reads it.
  static void write_gguf(const fs::path& path) {
    fs::create_directories(path.parent_path());
    testing::write_all(path, std::string(kGgufMagic) + std::string(60, '\0'));
  }
  ~ServerLifecycle() override {
    if (snapshot().running) {
      EXPECT_TRUE(stop());
    }
    // What a test left behind of the state, for the next one: an ended server's fields and its
    // log lines (a repeated run would otherwise see an earlier test's crash line).
    EXPECT_TRUE(run([]() -> Awaitable<Result<void>> {
      auto& cell = server_state();
      auto op = cell.mutex.scoped();
      auto guard = co_await std::move(op);
      cell.state.logs.clear();
      cell.state.info = default_server_info();
      cell.state.child_pid.reset();
      cell.state.proxy_shutdown.reset();
      co_return Result<void>{};
    }));
  }

  static std::uint16_t pick_port() {
    for (;;) {
      auto p = testing::closed_loopback_port();
      // Bound as the start binds it: a port in TIME-WAIT from another suite's connection accepts
      // nothing and still cannot be bound.
      if (p <= 65435 && check_port_free(static_cast<std::uint16_t>(p + 100))) return p;
    }
  }
  void gpus(int n) {
#ifdef _WIN32
    bin.add_script("nvidia-smi", "for /L %%i in (1,1," + std::to_string(n) + ") do echo NVIDIA GeForce RTX 4090, 24564");
    return;
#endif
    std::string body = "n=0; while [ $n -lt " + std::to_string(n) + " ]; do echo \"NVIDIA GeForce RTX 4090, 24564\"; n=$((n+1)); done";
    bin.add_script("nvidia-smi", body);
  }

  template <class F>
  Result<void> run(F task) {
    return boost::asio::co_spawn(test_runtime().io(), std::move(task), boost::asio::use_future).get();
  }
  Result<void> start(ServerStartRequest r) {
    return run([this, r]() -> Awaitable<Result<void>> {
      auto& cell = server_state();
      auto op = cell.mutex.scoped();
      auto guard = co_await std::move(op);
      auto s = start_local_llm_server(cell.state, context, r);
      auto started = co_await std::move(s);
      if (started) store_local_server_snapshot(cell.state.info);
      co_return started;
    });
  }
  Result<void> start_llama(std::string runtime = "llama-server") {
    return start({(home.path() / "models" / "qwen2.5-7b-q4.gguf").string(), port, std::nullopt, std::nullopt, runtime});
  }
  Result<void> stop() {
    return run([]() -> Awaitable<Result<void>> {
      auto& cell = server_state();
      auto op = cell.mutex.scoped();
      auto guard = co_await std::move(op);
      co_return stop_local_llm_server(cell.state);
    });
  }
  LlmServerState state() {
    LlmServerState copy;
    EXPECT_TRUE(run([&copy]() -> Awaitable<Result<void>> {
      auto& cell = server_state();
      auto op = cell.mutex.scoped();
      auto guard = co_await std::move(op);
      copy.info = cell.state.info;
      copy.logs = cell.state.logs;
      copy.child_pid = cell.state.child_pid;
      co_return Result<void>{};
    }));
    return copy;
  }
  LlmServerInfo snapshot() { return state().info; }
  Strings new_lines(std::size_t from) {
    auto all = texts(state().logs);
    return Strings(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }
  Strings recorded_argv() {
    EXPECT_TRUE(eventually([&] { return fs::exists(argv_file); })) << "the server never started";
    auto lines = lines_of(testing::read_all(argv_file));
    fs::remove(argv_file);
    return lines;
  }
  Strings events() {
    std::lock_guard lock(rec->mutex);
    return rec->events;
  }
};

// The model ids the server at `port` lists, as the official SDK prints them. Windows has no node
// peer here: the same list comes from a plain request through the same port.
std::string list_models(std::uint16_t port) {
#ifdef _WIN32
  auto reply = testing::loopback_request(port, {.method = "GET", .target = "/v1/models", .json = false});
  if (reply.status != 200) return "status " + std::to_string(reply.status) + ": " + reply.body;
  const auto list = json::parse(reply.body);
  auto ids = json::array();
  for (const auto& model : list.at("data")) ids.push_back(model.at("id"));
  return ids.dump() + "\n";
#endif
  platform::SpawnOptions node{.program = "node",
                              .args = {platform::path_text(fs::path(VANTREEL_PEERS_DIR) / "list_models.mjs"),
                                       "http://127.0.0.1:" + std::to_string(port) + "/v1"},
                              .cwd = fs::path(VANTREEL_PEERS_DIR)};
  node.env_remove = {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY"};
  auto out = platform::run_process(node, {.timeout = 60s});
  if (!out) return out.error();
  return out->stdout_data + out->stderr_data;
}

TEST(ModelName, FromThePath) {
  const std::pair<std::string, std::string> cases[] = {
      {"/models/qwen2.5-7b-instruct-q4_k_m.gguf", "qwen2.5-7b-instruct-q4_k_m"},
      {"/models/Qwen2.5-7B", "Qwen2"},
      {"/models/Qwen2.5-7B/", "Qwen2"},
      {"/models/.hidden", ".hidden"},
      {"model", "model"},
      {"", "Unknown Model"},
      {"/", "Unknown Model"},
      {"/models/..", "Unknown Model"},
      {"/m/bad\xff.gguf", "bad\xef\xbf\xbd"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(model_display_name(path), name) << path;
}

TEST_F(ServerLifecycle, LlamaServerCommandLines) {
  const std::string model = (home.path() / "m.gguf").string();
  const std::string inner = std::to_string(port + 100);
  const Strings host = {"--host", "127.0.0.1"};
  struct Case {
    std::string name;
    int gpus;
    std::optional<CustomCommand> custom;
    std::optional<std::int32_t> layers;
    std::optional<std::uint32_t> context;
    Strings argv;
    Strings lines;  // pushed between the start line and the started line
  };
  const Case cases[] = {
      {"one GPU, negative layers", 1, {}, -1, {},
       {"-m", model, "--port", inner, "--host", "127.0.0.1", "-ngl", "-1"},
       {"Internal port: " + inner + ", Proxy port: " + std::to_string(port)}},
      {"two GPUs split the model", 2, {}, {}, 4096,
       {"-m", model, "--port", inner, "--host", "127.0.0.1", "-c", "4096", "--tensor-split", "1,1", "--main-gpu", "0"},
       {"Internal port: " + inner + ", Proxy port: " + std::to_string(port),
        "  llama-server tensor parallelism: --tensor-split 1,1 --main-gpu 0"}},
      {"custom command with --model keeps its place", 2,
       CustomCommand{llama.string(), {"--model", "old.gguf", "-t", "4", "--port", "1"}}, 99, 2048,
       {"--model", model, "-t", "4", "--port", inner, "--host", "127.0.0.1"},
       {"Internal port: " + inner + ", Proxy port: " + std::to_string(port), "Using your custom launch command"}},
      {"custom command without a model option", 1, CustomCommand{llama.string(), {"-t", "4"}}, {}, {},
       {"-t", "4", "-m", model, "--host", "127.0.0.1", "--port", inner},
       {"Internal port: " + inner + ", Proxy port: " + std::to_string(port), "Using your custom launch command"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gpus(c.gpus);
    if (c.custom) {
      ASSERT_TRUE(save_custom_command(*c.custom));
    } else {
      ASSERT_TRUE(clear_custom_command_file());
    }
    const auto before = state().logs.size();
    ASSERT_TRUE(start({model, port, c.layers, c.context, "llama-server"}));
    EXPECT_EQ(recorded_argv(), c.argv);

    auto info = snapshot();
    EXPECT_TRUE(info.running);
    EXPECT_EQ(info.port, port);
    EXPECT_EQ(info.model_name, "m");
    EXPECT_EQ(info.runtime, "llama-server");
    ASSERT_TRUE(info.pid);
    Strings expected;
    if (c.gpus >= 2) expected.push_back("Detected 2 NVIDIA GPU(s) \u2014 enabling tensor parallelism across all of them");
    expected.push_back("Starting llama-server on port " + std::to_string(port) + " with model: m");
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back(fmt::format("llama-server started (PID: {})", *info.pid));
    auto lines = new_lines(before);
    lines.resize(std::min(lines.size(), expected.size()));  // the server's own output follows
    EXPECT_EQ(lines, expected);
    {
      std::lock_guard lock(rec->mutex);
      ASSERT_FALSE(rec->proxies.empty());
      EXPECT_EQ(rec->proxies.back().port, port);
      EXPECT_EQ(rec->proxies.back().internal, port + 100);
    }
    ASSERT_TRUE(stop());
  }
  ASSERT_TRUE(clear_custom_command_file());

  // Any runtime name but "vllm" and "sglang" is llama-server, kept as given.
  ASSERT_TRUE(start_llama("VLLM"));
  EXPECT_EQ(recorded_argv().at(0), "-m");
  EXPECT_EQ(snapshot().runtime, "VLLM");
}

TEST_F(ServerLifecycle, PythonRuntimesServeOnTheUsersPort) {
  VANTREEL_POSIX_ONLY("python3 runs the stand-in vllm and sglang modules");
  testing::ScopedEnv pythonpath("PYTHONPATH", VANTREEL_PYTHON_SERVER_FIXTURES);
  auto py_argv = home.path() / "py-argv.json";
  testing::ScopedEnv record("STUB_PY_ARGV", py_argv.string());
  const std::string model = (home.path() / "Qwen2.5-7B").string();
  const std::string p = std::to_string(port);
  struct Case {
    std::string runtime;
    int gpus;
    std::optional<std::uint32_t> context;
    Strings args;
    std::string tp_line;
  };
  const Case cases[] = {
      {"vllm", 2, 2048,
       {"--model", model, "--port", p, "--host", "127.0.0.1", "--max-model-len", "2048", "--tensor-parallel-size", "2"},
       "  vLLM tensor parallelism: --tensor-parallel-size 2"},
      {"sglang", 3, {}, {"--model-path", model, "--port", p, "--host", "127.0.0.1", "--tp", "3"},
       "  SGLang tensor parallelism: --tp 3"},
      {"vllm", 1, {}, {"--model", model, "--port", p, "--host", "127.0.0.1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtime + " " + std::to_string(c.gpus));
    gpus(c.gpus);
    const auto before = state().logs.size();
    ASSERT_TRUE(start({model, port, 40, c.context, c.runtime}));  // the layer count is llama-server's only
    ASSERT_TRUE(eventually([&] { return fs::exists(py_argv); }));
    auto recorded = json::parse(testing::read_all(py_argv));
    fs::remove(py_argv);
    EXPECT_EQ(recorded["module"], c.runtime);
    EXPECT_EQ(recorded["args"].get<Strings>(), c.args);

    // The official SDK lists the models at the user's port.
    ASSERT_TRUE(eventually([&] { return testing::loopback_port_accepts(port); }));
    EXPECT_EQ(list_models(port), "[\"" + c.runtime + "-model\"]\n");

    auto lines = new_lines(before);
    const std::string label = c.runtime == "vllm" ? "vLLM" : "SGLang";
    auto info = snapshot();
    ASSERT_TRUE(info.pid);
    Strings expected;
    if (c.gpus >= 2)
      expected.push_back(fmt::format("Detected {} NVIDIA GPU(s) \u2014 enabling tensor parallelism across all of them", c.gpus));
    expected.push_back("Starting " + label + " on port " + p + " with model: Qwen2");
    if (!c.tp_line.empty()) expected.push_back(c.tp_line);
    expected.push_back(fmt::format("{} started (PID: {})", c.runtime, *info.pid));
    expected.push_back("OpenAI API: http://127.0.0.1:" + p + "/v1");
    expected.push_back("(native OpenAI endpoint, no proxy needed)");
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("serving on") != std::string::npos; }),
                lines.end());
    EXPECT_EQ(lines, expected);
    ASSERT_TRUE(stop());
    ASSERT_TRUE(eventually([&] { return !testing::loopback_port_accepts(port); }));
  }
  std::lock_guard lock(rec->mutex);
  EXPECT_TRUE(rec->proxies.empty()) << "no proxy for the Python runtimes";
}

TEST_F(ServerLifecycle, TheSdkReachesLlamaServerThroughTheProxy) {
  context.spawn_proxy = nullptr;  // the real unified proxy
  ASSERT_TRUE(start_llama());
  ASSERT_TRUE(eventually([&] { return testing::loopback_port_accepts(port); }, 10s));
  EXPECT_EQ(list_models(port), "[\"stub-model\"]\n");
  ASSERT_TRUE(stop());
  EXPECT_TRUE(eventually([&] { return !testing::loopback_port_accepts(port); }, 10s)) << "the proxy still holds the port";
}

// The user's port is taken: the start says so, stops the server it began and logs why.
TEST_F(ServerLifecycle, AProxyThatCannotBindFailsTheStart) {
  context.spawn_proxy = nullptr;  // the real unified proxy
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  auto started = start_llama();
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("Proxy failed to start: Failed to bind proxy on 127.0.0.1:" + std::to_string(port)))
      << started.error();
  auto s = state();
  EXPECT_FALSE(s.info.running);
  EXPECT_FALSE(s.child_pid);
  auto lines = texts(s.logs);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[ERROR] " + started.error()), lines.end());
  EXPECT_EQ(lines.back(), "Server stopped");
  EXPECT_FALSE(read_llama_server_pid());
  // The server that was started is gone with everything it started.
  std::string pid_line;
  for (const auto& l : lines)
    if (l.starts_with("llama-server started (PID: ")) pid_line = l;
  ASSERT_FALSE(pid_line.empty());
  auto pid = static_cast<pid_t>(std::stoi(pid_line.substr(pid_line.find(": ") + 2)));
  EXPECT_TRUE(eventually([&] { return !platform::is_process_alive(pid); }, 20s));
}

TEST_F(ServerLifecycle, StopEndsTheWholeTreeAndIsNoCrash) {
  auto grandchild_file = home.path() / "grandchild.pid";
  testing::ScopedEnv grandchild("STUB_LLAMA_GRANDCHILD", grandchild_file.string());
  ASSERT_TRUE(start_llama());
  recorded_argv();
  auto again = start_llama();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Server already running");
  EXPECT_EQ(local_server_snapshot().port, port);  // the command stored the snapshot
  ASSERT_TRUE(read_llama_server_pid());
  pid_t grandchild_pid = std::stoi(testing::read_all(grandchild_file));
  auto server_pid = static_cast<pid_t>(*snapshot().pid);
  ASSERT_TRUE(platform::is_process_alive(grandchild_pid));

  testing::LogCapture logs;
  ASSERT_TRUE(stop());
  EXPECT_TRUE(eventually([&] { return !platform::is_process_alive(grandchild_pid) && !platform::is_process_alive(server_pid); }));
  EXPECT_FALSE(read_llama_server_pid());
  EXPECT_EQ(texts(state().logs).back(), "Server stopped");
  auto info = snapshot();
  EXPECT_EQ(records::write_compact(info), R"({"running":false,"port":0,"modelName":"","pid":null,"apiKey":"","runtime":"llama-server"})");
  EXPECT_EQ(records::write_compact(local_server_snapshot()), records::write_compact(info));
  {
    std::lock_guard lock(rec->mutex);
    ASSERT_EQ(rec->proxies.size(), 1u);
    EXPECT_TRUE(rec->proxies[0].shutdown.current()) << "the proxy was not told to stop";
  }
  auto stopped_again = stop();
  ASSERT_FALSE(stopped_again);
  EXPECT_EQ(stopped_again.error(), "Server not running");

  // The watcher saw the end as requested: no crash events, no error line, no crash line.
  EXPECT_TRUE(eventually([&] { return logs.contains(fmt::format("[LocalLLM] PID {} ended by a requested stop", server_pid)); }));
  for (const auto& r : logs.records()) EXPECT_NE(r.level, log::Level::Error) << r.message;
  for (const auto& e : events()) EXPECT_EQ(e.find("crashed"), std::string::npos) << e;
  for (const auto& l : texts(state().logs)) EXPECT_NE(l, kCrashLogLine);
}

// Ends after it served: an exit code other than 0 is a crash; either way the state is ended and
// its proxy told to stop, so the user's port is free.
TEST_F(ServerLifecycle, AServerThatEndsByItself) {
  const Strings crash_events = {std::string(kCrashEventLine), std::string(kRestartEventLine)};
  struct Case {
    std::string code;
    bool crash;
  };
  for (const Case& c : {Case{"0", false}, Case{"1", true}}) {
    SCOPED_TRACE(c.code);
    const auto before = state().logs.size();
    const auto events_before = events().size();
    ASSERT_TRUE(start_llama());
    auto pid = *snapshot().pid;
    testing::loopback_request(static_cast<std::uint16_t>(port + 100), {.method = "GET", .target = "/quit/" + c.code, .json = false});
    ASSERT_TRUE(eventually([&] { return !state().info.running; }));
    auto ended = state();
    EXPECT_FALSE(ended.child_pid);
    EXPECT_EQ(ended.info.port, port);  // an ended server still shows what ran
    EXPECT_EQ(ended.info.pid, pid);
    EXPECT_FALSE(local_server_snapshot().running);
    auto lines = new_lines(before);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kCrashLogLine)), c.crash ? 1 : 0);
    auto evs = events();
    Strings crash_seen;
    for (auto i = events_before; i < evs.size(); ++i)
      if (evs[i] == crash_events[0] || evs[i] == crash_events[1]) crash_seen.push_back(evs[i]);
    EXPECT_EQ(crash_seen, c.crash ? crash_events : Strings{});
    // Lines of both streams reached the log, the one that was not UTF-8 repaired.
    EXPECT_TRUE(eventually([&] {
      auto now = texts(state().logs);
      return std::count(now.begin(), now.end(), "\xef\xbf\xbd\xef\xbf\xbd not utf-8") >= 1 &&
             std::count(now.begin(), now.end(), "stub stderr line") >= 1;
    }));
    {
      std::lock_guard lock(rec->mutex);
      EXPECT_TRUE(rec->proxies.back().shutdown.current()) << "the proxy of the ended server still holds the port";
    }
    auto stop_ended = stop();
    ASSERT_FALSE(stop_ended);
    EXPECT_EQ(stop_ended.error(), "Server not running");
    EXPECT_EQ(read_llama_server_pid(), pid) << "the PID file stays until the next start";
  }
  // The second start found the first one's PID file.
  auto all = texts(state().logs);
  EXPECT_NE(std::find_if(all.begin(), all.end(), [](const std::string& l) { return l.starts_with("Cleaning up stale llama-server (pid="); }),
            all.end());
}

// Between a server's end and the handling of it, its proxy may still hold the user's port: a stop
// lets it go instead of answering that nothing runs.
TEST_F(ServerLifecycle, AStopEndsAProxyStillBoundAfterItsServerEnded) {
  auto [sender, receiver] = make_watch_channel(false);
  ASSERT_TRUE(run([s = std::move(sender)]() mutable -> Awaitable<Result<void>> {
    auto& cell = server_state();
    auto op = cell.mutex.scoped();
    auto guard = co_await std::move(op);
    cell.state.info.running = false;
    cell.state.info.port = 8080;
    cell.state.proxy_shutdown = std::move(s);
    co_return Result<void>{};
  }));
  ASSERT_TRUE(stop());
  EXPECT_TRUE(receiver.current());
  EXPECT_EQ(snapshot().port, 0);
  EXPECT_EQ(texts(state().logs).back(), "Server stopped");
  auto again = stop();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Server not running");
}

// What llama-server cannot load is the start's own error: a path that is no GGUF file is refused
// before anything runs; a server that ends while it loads gives its reason, and no crash is
// reported for it; one that never answers is given up after the wait.
TEST_F(ServerLifecycle, AModelThatCannotBeServedFailsTheStart) {
  const fs::path models = home.path() / "models";
  fs::create_directories(models / "adir.gguf");
  testing::write_all(models / "empty.gguf", "");
  testing::write_all(models / "text.gguf", "not a model at all");
  const std::pair<std::string, std::string> refused[] = {
      {(models / "missing.gguf").string(), "Model file not found: "},
      {(models / "adir.gguf").string(), "Not a GGUF file: "},
      {(models / "empty.gguf").string(), "Not a GGUF file: "},
      {(models / "text.gguf").string(), "Not a GGUF file: "},
  };
  for (const auto& [path, error] : refused) {
    SCOPED_TRACE(path);
    const auto before = state().logs.size();
    auto r = start({path, port, {}, {}, "llama-server"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error + path);
    EXPECT_EQ(state().logs.size(), before);
    EXPECT_FALSE(fs::exists(argv_file)) << "nothing was started";
  }

  testing::LogCapture logs;
  {
    testing::ScopedEnv exit_code("STUB_LLAMA_EXIT", "1");
    testing::ScopedEnv say("STUB_LLAMA_SAY", "0.00.015.012 E gguf_init_from_reader: failed to read magic");
    auto r = start_llama();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "llama-server could not load the model: gguf_init_from_reader: failed to read magic (exit status: 1)");
    auto s = state();
    EXPECT_FALSE(s.info.running);
    EXPECT_FALSE(s.child_pid);
    EXPECT_FALSE(read_llama_server_pid());
    auto lines = texts(s.logs);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[ERROR] " + r.error()), lines.end());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kCrashLogLine)), 0);
  }
  {
    testing::ScopedEnv silent("STUB_LLAMA_NO_SERVE", "1");
    context.health_wait = 300ms;
    auto r = start_llama();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "llama-server could not load the model: no health answer within 0.3 s");
    EXPECT_FALSE(snapshot().running);
    EXPECT_FALSE(read_llama_server_pid());
  }
  std::this_thread::sleep_for(200ms);  // a late crash report would arrive by now
  for (const auto& e : events()) EXPECT_EQ(e.find("crashed"), std::string::npos) << e;
  EXPECT_FALSE(logs.contains("crashed unexpectedly"));

  // Another program on llama-server's port: refused before a process is started.
  fs::remove(argv_file);
  context.port_wait = 100ms;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(),
                                                                         static_cast<std::uint16_t>(port + 100)));
  auto r = start_llama();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fmt::format("port {} is in use by another process", port + 100));
  EXPECT_FALSE(fs::exists(argv_file));
}

// llama-server's key lives in its environment and with the proxy only; a user's command with a key
// of its own keeps it, and the proxy then adds none.
TEST_F(ServerLifecycle, OnlyTheProxyKnowsTheServersKey) {
  auto key_file = home.path() / "key.txt";
  testing::ScopedEnv key_env("STUB_LLAMA_KEY_FILE", key_file.string());
  ASSERT_TRUE(start_llama());
  auto argv = recorded_argv();
  auto key = testing::read_all(key_file);
  EXPECT_EQ(key.size(), 64u) << key;
  for (const auto& a : argv) EXPECT_EQ(a.find(key), std::string::npos) << "the key is on the command line";
  {
    std::lock_guard lock(rec->mutex);
    EXPECT_EQ(rec->proxies.back().upstream_key, key);
  }
  // The internal port refuses a caller without it; its health check stays open.
  auto internal = static_cast<std::uint16_t>(port + 100);
  EXPECT_EQ(testing::loopback_request(internal, {.method = "GET", .target = "/v1/models", .json = false}).status, 401);
  EXPECT_EQ(testing::loopback_request(internal, {.method = "GET", .target = "/health", .json = false}).status, 200);
  ASSERT_TRUE(stop());
  ASSERT_TRUE(eventually([&] { return !testing::loopback_port_accepts(internal); }));

  fs::remove(key_file);
  ASSERT_TRUE(save_custom_command({llama.string(), {"--api-key", "users-own"}}));
  ASSERT_TRUE(start_llama());
  recorded_argv();
  EXPECT_EQ(testing::read_all(key_file), "(none)");
  std::lock_guard lock(rec->mutex);
  EXPECT_EQ(rec->proxies.back().upstream_key, "");
}

TEST_F(ServerLifecycle, ALateResetForAnotherProcessChangesNothing) {
  ASSERT_TRUE(start_llama());
  recorded_argv();
  ASSERT_TRUE(eventually([&] {  // the server's own three lines are in
    auto now = texts(state().logs);
    return std::count(now.begin(), now.end(), "stub stderr line") + std::count(now.begin(), now.end(), "stub llama-server ready") >= 2;
  })) << ::testing::PrintToString(texts(state().logs));
  std::this_thread::sleep_for(50ms);
  testing::LogCapture logs;
  auto before = state();
  boost::asio::co_spawn(test_runtime().io(), reset_server_state_after_exit(*before.child_pid + 1, true), boost::asio::use_future).get();
  auto after = state();
  EXPECT_TRUE(after.info.running);
  EXPECT_EQ(after.child_pid, before.child_pid);
  EXPECT_EQ(after.logs, before.logs);
  EXPECT_TRUE(logs.records().empty()) << logs.records().front().message;
}

// A left-over server is known by its start time, whatever its name: a wrapper script goes with the
// server it started; a process that started after the record took over a freed PID and stays.
TEST_F(ServerLifecycle, ALeftOverPidIsEndedOnlyWhileItIsTheServer) {
  auto record_time = std::chrono::system_clock::now();
  auto grandchild_file = home.path() / "wrapped.pid";
#ifdef _WIN32
  // No shell to wrap it in: the stand-in itself, under names that are not llama-server's.
  platform::SpawnOptions sleeper{.program = VANTREEL_STUB_LLAMA_SERVER, .args = {"sleep"}};
  testing::ScopedEnv grandchild("STUB_LLAMA_GRANDCHILD", grandchild_file.string());
  platform::SpawnOptions wrapped{.program = VANTREEL_STUB_LLAMA_SERVER, .args = {"--port", "0"}};
#else
  platform::SpawnOptions sleeper{.program = "sleep", .args = {"300"}};
  auto wrapper = bin.dir() / "run-llama.sh";
  testing::write_all(wrapper, "#!/bin/sh\n\"" + llama.string() + "\" sleep &\necho $! > \"" + grandchild_file.string() + "\"\nwait\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  platform::SpawnOptions wrapped{.program = wrapper.string()};
#endif
  auto unrelated = platform::Child::spawn(sleeper);
  ASSERT_TRUE(unrelated);
  auto stale = platform::Child::spawn(wrapped);
  ASSERT_TRUE(stale);
  ASSERT_TRUE(eventually([&] { return fs::exists(grandchild_file) && !testing::read_all(grandchild_file).empty(); }));
  const pid_t server_in_wrapper = std::stoi(testing::read_all(grandchild_file));
  struct Case {
    platform::Child* process;
    std::chrono::system_clock::time_point recorded;
    bool ended;
  };
  for (const Case& c : {Case{&*unrelated, record_time - 10min, false}, Case{&*stale, std::chrono::system_clock::now(), true}}) {
    SCOPED_TRACE(c.ended);
    auto pid = static_cast<std::uint32_t>(c.process->pid());
    ASSERT_TRUE(write_llama_server_pid(pid, "llama-server", c.recorded));
    ASSERT_TRUE(start_llama());
    auto lines = texts(state().logs);
    EXPECT_NE(std::find(lines.begin(), lines.end(), fmt::format("Cleaning up stale llama-server (pid={})...", pid)), lines.end());
    EXPECT_EQ(c.process->wait_for(c.ended ? 5s : 200ms).has_value(), c.ended);
    EXPECT_EQ(read_llama_server_pid(), snapshot().pid) << "the file now names the new server";
    ASSERT_TRUE(stop());
  }
  EXPECT_TRUE(eventually([&] { return !platform::is_process_alive(server_in_wrapper); })) << "the wrapped server survived";
}

TEST_F(ServerLifecycle, RefusedStartsChangeNothing) {
  ASSERT_TRUE(save_custom_command({(home.path() / "no-such-llama-server").string(), {}}));
  auto failed = start_llama();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to spawn llama-server: ")) << failed.error();
  EXPECT_FALSE(snapshot().running);
  EXPECT_FALSE(read_llama_server_pid());
  ASSERT_TRUE(clear_custom_command_file());

  for (std::uint16_t p : {std::uint16_t{0}, std::uint16_t{65436}}) {
    const auto before = state().logs.size();
    auto refused = start({"/m.gguf", p, {}, {}, "llama-server"});
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("choose a port from 1 to 65435"), std::string::npos) << refused.error();
    EXPECT_EQ(state().logs.size(), before);
  }

  fs::remove(llama);
  auto missing = start_llama();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "llama-server not found");
  EXPECT_FALSE(snapshot().running);
}

}  // namespace
}  // namespace vantreel::services::local_llm
