// The local model road against a real llama-server (built once by scripts/setup-llama into the
// cache) and a tiny random model written here: the program's commands through the dispatcher,
// then real clients through the unified proxy on port P. Skipped, with the reason, when the
// cached llama-server is missing. The model's text is gibberish: nothing here reads it.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "commands/groups.hpp"
#include "ipc/dispatcher.hpp"
#include "support/closed_port.hpp"
#include "support/fake_app.hpp"
#include "support/fake_bin.hpp"
#include "services/local_llm/launch_command.hpp"
#include "services/local_llm/pid_file.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
using nlohmann::json;
using namespace std::chrono_literals;
using vantreel::platform::SpawnOptions;

// The cache scripts/setup-llama fills; found before any test moves HOME.
fs::path llama_cache() {
  if (const char* dir = std::getenv("VANTREEL_LLAMA_CACHE"); dir && *dir) return dir;
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/nonexistent") / ".cache" / "vantreel" / "llama";
}

template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit = 60s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

SpawnOptions without_proxies(SpawnOptions o) {
  o.env_remove = {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "ANTHROPIC_BASE_URL", "OPENAI_BASE_URL"};
  return o;
}

// One HTTP exchange over a fresh socket: the whole answer as text (the connection ends with it).
std::string http_exchange(std::uint16_t port, const std::string& request) {
  net::io_context io;
  net::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({net::ip::address_v4::loopback(), port}, ec);
  if (ec) return "connect: " + ec.message();
  net::write(s, net::buffer(request), ec);
  std::string out;
  net::read(s, net::dynamic_buffer(out), ec);
  return out;
}

std::string post(std::string_view path, const json& body) {
  std::string text = body.dump();
  return fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
                     "Connection: close\r\n\r\n{}",
                     path, text.size(), text);
}

json chat(bool stream, int max_tokens = 24) {
  return {{"model", "local"}, {"max_tokens", max_tokens}, {"stream", stream},
          {"messages", {{{"role", "user"}, {"content", "Say something."}}}}};
}

class LlamaReal : public ::testing::Test {
 protected:
  static inline fs::path cache_, model_dir_, server_;
  static inline std::string skip_reason_;

  static void SetUpTestSuite() {
    cache_ = llama_cache();
    server_ = cache_ / "bin" / "llama-server";
    if (!fs::exists(server_)) {
      skip_reason_ = "no llama-server in " + cache_.string() + " (scripts/setup-llama builds it)";
      return;
    }
    model_dir_ = fs::temp_directory_path() / fmt::format("vantreel-llama-real-{}", ::getpid());
    fs::create_directories(model_dir_);
    SpawnOptions py;
    // Debian's python3 has numpy; another one on PATH may not.
    py.program = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    py.args = {(fs::path(VANTREEL_LLAMA_REAL_DIR) / "tiny_model.py").string(), (model_dir_ / "tiny.gguf").string()};
    py.env = {{"PYTHONPATH", (cache_ / "gguf-py").string()}};
    auto made = vantreel::platform::run_process(py, {.timeout = 120s});
    if (!made || !made->status.success())
      skip_reason_ = "the tiny model could not be written: " + (made ? made->stderr_data : made.error());
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!model_dir_.empty()) fs::remove_all(model_dir_, ec);
  }

  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    fs::copy_file(server_, bin.dir() / "llama-server");
    port = vantreel::testing::closed_loopback_port();
    while (port > 65435 || vantreel::testing::loopback_port_accepts(static_cast<std::uint16_t>(port + 100)))
      port = vantreel::testing::closed_loopback_port();
  }
  void TearDown() override {
    if (!skip_reason_.empty()) return;
    if (info()["running"] == true) call("stop_llm_server");
  }

  std::pair<bool, std::string> call(const std::string& name, json args = json::object()) {
    vantreel::testing::Answer answer;
    dispatcher.invoke(answer.invocation(name, std::move(args)));
    auto v = answer.wait();
    return {v.resolved, v.json};
  }
  json info() { return json::parse(call("get_llm_server_info").second); }
  std::string logs() { return call("get_llm_server_logs").second; }

  // Starts through the command and waits until the model answers through P.
  void start(std::uint32_t context = 2048) {
    auto [ok, text] = call("start_llm_server", {{"modelPath", (model_dir_ / "tiny.gguf").string()}, {"port", port},
                                                {"contextSize", context}, {"gpuLayers", 0}});
    ASSERT_TRUE(ok) << text;
    ASSERT_TRUE(eventually([&] {
      return http_exchange(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n").starts_with("HTTP/1.1 200");
    })) << logs();
  }

  // Runs a peer program from tests/peers; its standard output.
  std::string peer(std::vector<std::string> args, SpawnOptions o = {}) {
    o.program = "node";
    o.args = std::move(args);
    o.cwd = fs::path(VANTREEL_PEERS_DIR);
    auto out = vantreel::platform::run_process(without_proxies(o), {.timeout = 180s});
    if (!out) return "spawn: " + out.error();
    return out->stdout_data + out->stderr_data;
  }

  vantreel::testing::TempHome home;
  vantreel::testing::FakeBin bin;
  // One application for the whole program: a stopped server's watcher threads post their last
  // task to its run time after the test that started it has ended, as they do to the program's.
  static vantreel::testing::FakeApp& shared_app() {
    static auto* app = new vantreel::testing::FakeApp;
    return *app;
  }
  vantreel::testing::FakeApp& app = shared_app();
  vantreel::ipc::Dispatcher dispatcher{app, app.runtime(), vantreel::commands::register_all_groups};
  std::uint16_t port = 0;
};

// Start, info and logs, curl and both SDKs through P (one Node process mixing both protocols on
// its shared connection pool), usage on /anthropic, and a stop that ends the tree and frees P.
TEST_F(LlamaReal, StartServeMixedClientsAndStop) {
  start();
  json i = info();
  EXPECT_EQ(i["running"], true);
  EXPECT_EQ(i["modelName"], "tiny");
  EXPECT_EQ(i["port"], port);
  const auto pid = i["pid"].get<pid_t>();
  EXPECT_NE(logs().find("Unified Proxy started:"), std::string::npos);

  // curl streams the OpenAI route through the pipe.
  SpawnOptions curl;
  curl.program = "curl";
  curl.args = {"-sN", "--max-time", "120", "-H", "Content-Type: application/json", "-d", chat(true).dump(),
               fmt::format("http://127.0.0.1:{}/v1/chat/completions", port)};
  auto streamed = vantreel::platform::run_process(without_proxies(curl), {.timeout = 150s});
  ASSERT_TRUE(streamed);
  EXPECT_NE(streamed->stdout_data.find("data: [DONE]"), std::string::npos) << streamed->stdout_data;

  // Both SDKs in one process, alternating: every request must reach its own route.
  std::string lines = peer({(fs::path(VANTREEL_PEERS_DIR) / "local_proxy_clients.mjs").string(), std::to_string(port),
                            "openai-stream", "anthropic-stream-plain", "openai-stream", "anthropic-whole-plain",
                            "anthropic-stream-plain"});
  std::istringstream in(lines);
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    SCOPED_TRACE(line);
    json r = json::parse(line, nullptr, false);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["ok"], true);
    if (!r["usage"].is_null()) {
      EXPECT_GT(r["usage"]["input_tokens"].get<int>() + r["usage"].value("cache_read_input_tokens", 0), 0);
      EXPECT_GT(r["usage"]["output_tokens"].get<int>(), 0);
    }
  }
  EXPECT_EQ(count, 5) << lines;

  EXPECT_EQ(call("stop_llm_server"), std::pair(true, std::string("null")));
  EXPECT_EQ(info()["running"], false);
  EXPECT_TRUE(eventually([&] { return !vantreel::platform::is_process_alive(pid); }));
  EXPECT_TRUE(eventually([&] { return !vantreel::testing::loopback_port_accepts(port); }));
}

// Clients that leave in the middle of a streamed answer, at many points and on both routes, end
// only their own connections: the proxy (in this process) serves on.
TEST_F(LlamaReal, ClientsLeavingMidStreamEndOnlyTheirConnection) {
  start();
  for (bool anthropic : {false, true}) {
    for (std::size_t cut : {1u, 40u, 200u, 700u, 1500u, 4000u}) {
      SCOPED_TRACE(fmt::format("{} after {} bytes", anthropic ? "/anthropic" : "/v1", cut));
      net::io_context io;
      net::ip::tcp::socket s(io);
      s.connect({net::ip::address_v4::loopback(), port});
      json ask = chat(true, 200);
      if (!anthropic) ask["ignore_eos"] = true;  // llama-server's own switch: a long answer to cut
      auto request = post(anthropic ? "/anthropic/v1/messages" : "/v1/chat/completions", ask);
      net::write(s, net::buffer(request));
      std::string got(cut, '\0');
      boost::system::error_code ec;
      net::read(s, net::buffer(got), ec);  // a short answer ends earlier: fine
      // Unread bytes make the close a reset; the rest of the answer meets a closed socket.
      s.set_option(net::socket_base::linger(true, 0));
      s.close();
    }
  }
  // Every abort is over; the road still works for the next client.
  auto answer = http_exchange(port, post("/anthropic/v1/messages", chat(false)));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  auto piped = http_exchange(port, post("/v1/chat/completions", chat(false)));
  EXPECT_TRUE(piped.starts_with("HTTP/1.1 200")) << piped;
  EXPECT_EQ(info()["running"], true);
}

// A prompt over the context size is the client's invalid request, streamed or not.
TEST_F(LlamaReal, APromptOverTheContextIsAnInvalidRequest) {
  start(256);
  json big = chat(false);
  std::string text;
  for (int i = 0; i < 400; ++i) text += "the cat sat on the mat. ";
  big["messages"][0]["content"] = text;
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streamed" : "whole");
    big["stream"] = stream;
    auto answer = http_exchange(port, post("/anthropic/v1/messages", big));
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
    json body = json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
    ASSERT_TRUE(body.is_object()) << answer;
    EXPECT_EQ(body["type"], "error");
    EXPECT_EQ(body["error"]["type"], "invalid_request_error");
    auto message = body["error"]["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with("prompt is too long: ")) << message;
    EXPECT_NE(message.find("context size"), std::string::npos) << message;
  }
}

// A server killed outright is reported as ended; a new start serves through a new proxy on the
// same port (the dead server's children held no copy of it).
TEST_F(LlamaReal, KilledServerThenRestartServesThroughTheProxy) {
  start();
  const auto pid = info()["pid"].get<pid_t>();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return info()["running"] == false; })) << logs();
  start();
  EXPECT_NE(info()["pid"].get<pid_t>(), pid);
  auto answer = http_exchange(port, post("/anthropic/v1/messages", chat(false)));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
}

// What llama-server cannot load is the start's error, with llama-server's own reason where it
// read the file; nothing is left running and no crash is reported. A good model at a path with
// blanks and non-ASCII letters starts.
TEST_F(LlamaReal, AModelThatCannotBeLoadedIsTheStartsError) {
  const fs::path dir = home.path() / "models";
  fs::create_directories(dir / "adir.gguf");
  std::string good = vantreel::testing::read_all(model_dir_ / "tiny.gguf");
  vantreel::testing::write_all(dir / "truncated.gguf", good.substr(0, 4096));
  vantreel::testing::write_all(dir / "empty.gguf", "");
  vantreel::testing::write_all(dir / "text.gguf", "this is not a model\n");
  struct Case {
    fs::path path;
    std::string error_start;
  } cases[] = {
      {dir / "text.gguf", "Not a GGUF file: "},
      {dir / "truncated.gguf", "llama-server could not load the model: "},
      {dir / "empty.gguf", "Not a GGUF file: "},
      {dir / "missing.gguf", "Model file not found: "},
      {dir / "adir.gguf", "Not a GGUF file: "},
  };
  const auto lines_before = json::parse(logs()).size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto [ok, answer] = call("start_llm_server", {{"modelPath", c.path.string()}, {"port", port}, {"contextSize", 2048}});
    ASSERT_FALSE(ok) << answer;
    const auto text = json::parse(answer).get<std::string>();
    EXPECT_TRUE(text.starts_with(c.error_start)) << text;
    if (c.error_start.starts_with("llama-server")) {
      EXPECT_NE(text.find("failed to read"), std::string::npos) << "llama-server's reason: " << text;
    }
    EXPECT_EQ(info()["running"], false);
    EXPECT_FALSE(vantreel::testing::loopback_port_accepts(port));
  }
  json lines = json::parse(logs());
  for (auto i = lines_before; i < lines.size(); ++i) EXPECT_EQ(lines[i].get<std::string>().find("crashed"), std::string::npos) << lines[i];

  const fs::path odd = dir / "with blanks" / "Zoë tiny.gguf";
  fs::create_directories(odd.parent_path());
  fs::copy_file(model_dir_ / "tiny.gguf", odd);
  auto [ok, text] = call("start_llm_server", {{"modelPath", odd.string()}, {"port", port}, {"contextSize", 2048}});
  ASSERT_TRUE(ok) << text << logs();
  EXPECT_EQ(info()["modelName"], "Zoë tiny");
  // The start answered once llama-server serves: no wait for a health answer here.
  auto answer = http_exchange(port, post("/v1/chat/completions", chat(false)));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
}

// A killed llama-server takes its proxy along: the user's port is free at once, and a stop finds
// nothing left to stop.
TEST_F(LlamaReal, AKilledServerFreesTheUsersPort) {
  start();
  const auto pid = info()["pid"].get<pid_t>();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return !vantreel::platform::is_process_alive(pid); }));
  auto gone = std::chrono::steady_clock::now();
  // Measured: well under a second; the bound leaves room for a machine whose every core is busy.
  ASSERT_TRUE(eventually([&] { return !vantreel::testing::loopback_port_accepts(port); }, 10s)) << logs();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gone);
  RecordProperty("port_freed_ms", static_cast<int>(took.count()));
  std::printf("the user's port was free %lld ms after llama-server ended\n", static_cast<long long>(took.count()));
  EXPECT_EQ(call("stop_llm_server"), std::pair(false, std::string(R"("Server not running")")));
  EXPECT_EQ(info()["running"], false);
}

// llama-server's own port is ours alone: without the key that only the proxy holds, its model
// routes answer 401; its health check stays open. Through P the same request is served.
TEST_F(LlamaReal, TheInternalPortAnswersOnlyTheProxy) {
  start();
  const auto internal = static_cast<std::uint16_t>(port + 100);
  auto direct = http_exchange(internal, post("/v1/chat/completions", chat(false)));
  EXPECT_TRUE(direct.starts_with("HTTP/1.1 401")) << direct;
  auto foreign = http_exchange(internal, "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n"
                                         "Authorization: Bearer guess\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  EXPECT_TRUE(foreign.starts_with("HTTP/1.1 401")) << foreign;
  auto health = http_exchange(internal, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(health.starts_with("HTTP/1.1 200")) << health;
  auto proxied = http_exchange(port, post("/v1/chat/completions", chat(false)));
  EXPECT_TRUE(proxied.starts_with("HTTP/1.1 200")) << proxied;
  EXPECT_EQ(info()["apiKey"], "");
}

// Node's keep-alive pool, one socket, each request sent as soon as the last answer ended: every
// answer after which the proxy closes says so, so no request meets a closed socket.
TEST_F(LlamaReal, AKeepAliveClientNeverMeetsAClosedConnection) {
  start();
  std::string lines = peer({(fs::path(VANTREEL_PEERS_DIR) / "keep_alive_pairs.mjs").string(), std::to_string(port), "6"});
  std::istringstream in(lines);
  std::map<std::string, int> statuses;
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    SCOPED_TRACE(line);
    json r = json::parse(line, nullptr, false);
    ASSERT_TRUE(r.is_object());
    ASSERT_TRUE(r.contains("status")) << "the request met a closed connection";
    statuses[r["name"]] = r["status"];
  }
  EXPECT_EQ(count, 30) << lines;
  EXPECT_EQ(statuses, (std::map<std::string, int>{
                          {"anthropic", 200}, {"anthropic-stream", 200}, {"openai", 200}, {"preflight", 204}, {"forbidden", 403}}));
}

// A program killed while a user's wrapper script ran llama-server leaves both behind, with the PID
// file naming the script. The next start ends that whole tree and serves the model it was asked for.
TEST_F(LlamaReal, AnOrphanedWrapperIsEndedAndTheNewModelServed) {
  const fs::path wrapper = bin.dir() / "run-llama.sh";
  vantreel::testing::write_all(wrapper, "#!/bin/sh\n\"" + (bin.dir() / "llama-server").string() + "\" \"$@\" &\nwait\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  const auto internal = static_cast<std::uint16_t>(port + 100);
  // What the killed program had started: the wrapper with the old model on the internal port.
  SpawnOptions old;
  old.program = wrapper.string();
  old.args = {"-m", (model_dir_ / "tiny.gguf").string(), "--port", std::to_string(internal), "--host", "127.0.0.1", "-c", "512"};
  old.stdout_mode = old.stderr_mode = vantreel::platform::Stdio::Null;
  auto orphan = vantreel::platform::spawn_detached(old);
  ASSERT_TRUE(orphan);
  ASSERT_TRUE(vantreel::services::local_llm::write_llama_server_pid(static_cast<std::uint32_t>(*orphan), "llama-server"));
  ASSERT_TRUE(eventually([&] { return vantreel::testing::loopback_port_accepts(internal); }));

  ASSERT_TRUE(vantreel::services::local_llm::save_custom_command({wrapper.string(), {"-c", "512"}}));
  const fs::path other = home.path() / "other-model.gguf";
  fs::copy_file(model_dir_ / "tiny.gguf", other);
  auto [ok, text] = call("start_llm_server", {{"modelPath", other.string()}, {"port", port}});
  ASSERT_TRUE(ok) << text << logs();
  EXPECT_FALSE(vantreel::platform::is_process_alive(static_cast<pid_t>(*orphan)));
  auto models = http_exchange(port, "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(models.find("other-model"), std::string::npos) << models;
  EXPECT_EQ(models.find("tiny.gguf"), std::string::npos) << models;
  ASSERT_TRUE(vantreel::services::local_llm::clear_custom_command_file());
}

}  // namespace
