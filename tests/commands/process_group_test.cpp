// The launch-command commands of the local model server, through the dispatcher.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/groups.hpp"
#include "services/local_llm/server_output.hpp"
#include "services/local_llm/system_info.hpp"
#include "ipc/dispatcher.hpp"
#include "support/fake_app.hpp"
#include "support/fake_bin.hpp"
#include "support/file_bytes.hpp"
#include "support/closed_port.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/posix_only.hpp"

#include <thread>

namespace {

using nlohmann::json;
using vantreel::testing::Answer;

class ProcessGroupTest : public ::testing::Test {
 protected:
  vantreel::testing::TempHome home;
  vantreel::testing::FakeBin bin{true};
  vantreel::testing::FakeApp app;
  vantreel::ipc::Dispatcher dispatcher{app, app.runtime(), vantreel::commands::register_all_groups};

  std::pair<bool, std::string> call(const std::string& name, json args = json::object()) {
    Answer answer;
    dispatcher.invoke(answer.invocation(name, std::move(args)));
    auto v = answer.wait();
    return {v.resolved, v.json};
  }
};

TEST_F(ProcessGroupTest, CustomCommandRoundTrip) {
  EXPECT_EQ(call("get_llm_custom_command"), std::pair(true, std::string("null")));
  EXPECT_EQ(call("set_llm_custom_command", {{"exe", "/opt/llama-server"}, {"args", {"-t", "8"}}}).first, true);
  EXPECT_EQ(call("get_llm_custom_command"), std::pair(true, std::string(R"({"exe":"/opt/llama-server","args":["-t","8"]})")));
  EXPECT_EQ(call("clear_llm_custom_command"), std::pair(true, std::string("null")));
  EXPECT_EQ(call("clear_llm_custom_command"), std::pair(true, std::string("null")));
  EXPECT_EQ(call("get_llm_custom_command").second, "null");
}

TEST_F(ProcessGroupTest, DefaultCommandUsesTheInternalPort) {
  VANTREEL_SKIP_ON_WINDOWS("the fake is a batch file found through PATHEXT (name.CMD); the expected path names a POSIX script");
  auto [ok, text] = call("get_llm_default_command", {{"modelPath", "/m.gguf"}, {"port", 8080}});
  EXPECT_FALSE(ok);
  EXPECT_NE(text.find("llama-server not found"), std::string::npos) << text;

  auto server = bin.add_script("llama-server", "exit 0");
  std::tie(ok, text) = call("get_llm_default_command", {{"modelPath", "/m.gguf"}, {"port", 8080}, {"gpuLayers", -1}, {"contextSize", 4096}});
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(json::parse(text), json({{"exe", server.string()},
                                     {"args", {"-m", "/m.gguf", "--port", "8180", "--host", "127.0.0.1", "-ngl", "-1", "-c", "4096"}}}));

  // Port 0 is shown as the command it makes; no port to put llama-server on: refused, never wrapped.
  std::tie(ok, text) = call("get_llm_default_command", {{"modelPath", "/m.gguf"}, {"port", 0}});
  ASSERT_TRUE(ok) << text;
  EXPECT_EQ(json::parse(text)["args"][3], "100");
  for (int port : {65436, 65535}) {
    std::tie(ok, text) = call("get_llm_default_command", {{"modelPath", "/m.gguf"}, {"port", port}});
    EXPECT_FALSE(ok) << port;
    EXPECT_NE(text.find("choose a port from 1 to 65435"), std::string::npos) << text;
  }
  std::tie(ok, text) = call("get_llm_default_command", {{"modelPath", "/m.gguf"}, {"port", 65435}});
  EXPECT_TRUE(ok) << text;
  EXPECT_EQ(json::parse(text)["args"][3], "65535");
}

TEST_F(ProcessGroupTest, GpuCommandsAndTheSystemSummary) {
  VANTREEL_POSIX_ONLY("a /bin/sh nvidia-smi");
  EXPECT_EQ(call("get_gpu_info"), std::pair(true, std::string("null")));
  bin.add_script("nvidia-smi", "echo 'NVIDIA GeForce RTX 4090, 24564'");
  EXPECT_EQ(call("detect_gpu"), std::pair(true, std::string(R"({"gpuName":"RTX 4090","gpuVramGb":24.0})")));
  bin.add_script("nvidia-smi", "exit 1");
  EXPECT_EQ(call("get_gpu_info"), std::pair(true, std::string(R"({"gpuName":"RTX 4090","gpuVramGb":24.0})")));

  // The first summary of the process waits for its own detection, whatever is cached; later ones
  // answer from the cache at once, and the detection behind them refreshes it for the next call.
  vantreel::services::local_llm::forget_gpu_detection();
  bin.add_script("nvidia-smi", "echo 'Tesla T4, 15360'");
  auto [ok, text] = call("get_system_info");
  ASSERT_TRUE(ok);
  auto info = json::parse(text);
  EXPECT_EQ(info["os"], "linux");
  EXPECT_EQ(info["gpuName"], "Tesla T4");
  EXPECT_EQ(info["gpuVramGb"], 15.0);
  EXPECT_EQ(info["hasNvidiaGpu"], true);
  vantreel::services::local_llm::finish_gpu_refresh();
  bin.add_script("nvidia-smi", "echo 'NVIDIA GeForce RTX 4090, 24564'");
  ASSERT_TRUE(call("get_system_info").first);  // the cached GPU or, by a narrow race, the new one
  vantreel::services::local_llm::finish_gpu_refresh();
  EXPECT_EQ(call("get_gpu_info").second, R"({"gpuName":"RTX 4090","gpuVramGb":24.0})");
  EXPECT_EQ(json::parse(call("get_system_info").second)["gpuName"], "RTX 4090");
  vantreel::services::local_llm::finish_gpu_refresh();
}

TEST_F(ProcessGroupTest, TheFirstSystemSummaryWaitsForASlowGpuTool) {
  VANTREEL_POSIX_ONLY("a /bin/sh nvidia-smi");
  // No cache yet and a tool that takes seconds (within its time limit): the first summary waits
  // for it and shows the GPU, so the local model page never picks CPU only for a slow tool.
  vantreel::services::local_llm::forget_gpu_detection();
  bin.add_script("nvidia-smi", "sleep 5; echo 'NVIDIA GeForce RTX 3060, 12288'");
  auto [ok, text] = call("get_system_info");
  ASSERT_TRUE(ok) << text;
  auto info = json::parse(text);
  EXPECT_EQ(info["hasGpu"], true);
  EXPECT_EQ(info["gpuName"], "RTX 3060");
  vantreel::services::local_llm::finish_gpu_refresh();
}

TEST_F(ProcessGroupTest, ServerStartStopInfoAndLogs) {
  VANTREEL_POSIX_ONLY("the stand-in llama-server is a POSIX program");
  const std::string idle = R"({"running":false,"port":0,"modelName":"","pid":null,"apiKey":"","runtime":"llama-server"})";
  EXPECT_EQ(call("get_llm_server_info"), std::pair(true, idle));
  EXPECT_EQ(call("get_llm_server_logs"), std::pair(true, std::string("[]")));

  std::filesystem::copy_file(VANTREEL_STUB_LLAMA_SERVER, bin.dir() / "llama-server");
  const auto model = home.path() / "m" / "tiny.gguf";  // begins like a model: the stand-in reads nothing more
  std::filesystem::create_directories(model.parent_path());
  vantreel::testing::write_all(model, "GGUF" + std::string(28, '\0'));
  auto port = vantreel::testing::closed_loopback_port();
  while (port > 65435) port = vantreel::testing::closed_loopback_port();
  // A port out of range never reaches the start; a missing runtime is llama-server.
  auto [ok, text] = call("start_llm_server", {{"modelPath", model.string()}, {"port", 70000}});
  EXPECT_FALSE(ok);
  EXPECT_NE(text.find("invalid args `port`"), std::string::npos) << text;

  EXPECT_EQ(call("start_llm_server", {{"modelPath", model.string()}, {"port", port}, {"gpuLayers", nullptr},
                                      {"contextSize", nullptr}, {"runtime", nullptr}}),
            std::pair(true, std::string("null")));
  EXPECT_EQ(call("start_llm_server", {{"modelPath", model.string()}, {"port", port}}),
            std::pair(false, std::string(R"("Server already running")")));
  auto info = json::parse(call("get_llm_server_info").second);
  EXPECT_EQ(info["running"], true);
  EXPECT_EQ(info["port"], port);
  EXPECT_EQ(info["modelName"], "tiny");
  EXPECT_EQ(info["runtime"], "llama-server");
  EXPECT_TRUE(info["pid"].is_number());

  // The proxy announces itself on this test's application before it logs its banner: wait for it.
  for (int i = 0; i < 500 && call("get_llm_server_logs").second.find("Unified Proxy started:") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(call("get_llm_server_logs").second.find("Unified Proxy started:"), std::string::npos);

  vantreel::testing::LogCapture watcher;
  EXPECT_EQ(call("stop_llm_server"), std::pair(true, std::string("null")));
  EXPECT_EQ(call("stop_llm_server"), std::pair(false, std::string(R"("Server not running")")));
  EXPECT_EQ(call("get_llm_server_info").second, idle);
  auto logs = json::parse(call("get_llm_server_logs").second);
  ASSERT_FALSE(logs.empty());
  // The server's own lines may still come in after the stop's.
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const json& l) { return l.get<std::string>().ends_with("] Server stopped"); }));
  EXPECT_TRUE(logs.front().get<std::string>().ends_with("] Starting llama-server on port " + std::to_string(port) +
                                                        " with model: tiny"))
      << logs.front();

  // The readers and the exit watcher hand their work to this test's run time: it all ends
  // before the run time goes.
  EXPECT_TRUE(vantreel::services::local_llm::wait_server_watchers_idle(std::chrono::seconds(20)));
  const std::string ended = fmt::format("[LocalLLM] PID {} ended by a requested stop", info["pid"].get<std::uint32_t>());
  EXPECT_TRUE(watcher.contains(ended));
}

}  // namespace
