// The model client: the two stream formats against the official SDKs, every split of a stream,
// stopping, silence, and retries.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "services/agent/llm_client.hpp"
#include "support/closed_port.hpp"
#include "support/file_bytes.hpp"
#include "support/scripted_http_server.hpp"
#include "utils/platform/process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using vantreel::testing::ScriptedHttpServer;
using vantreel::testing::ScriptedReply;
namespace ag = vantreel::services::agent;

namespace {

const char* const kFixtures[] = {"chat_cut.sse",     "chat_error.sse",    "chat_parallel.sse",
                                 "messages_cut.sse", "messages_error.sse", "messages_thinking.sse"};

fs::path fixture(const std::string& name) { return fs::path(VANTREEL_LLM_FIXTURES) / name; }
[[maybe_unused]] bool is_chat(const std::string& name) { return name.starts_with("chat_"); }
bool is_complete(const std::string& name) { return name.find("_cut") == std::string::npos; }

[[maybe_unused]] json common_form(const vantreel::Result<ag::LlmReply>& r) {
  if (!r) return {{"ok", false}};
  json calls = json::array();
  for (const auto& c : r->tool_calls) calls.push_back({{"id", c.id}, {"name", c.name}, {"arguments", json::parse(c.arguments)}});
  return {{"ok", true},
          {"text", r->text},
          {"thinking", r->thinking},
          {"signature", r->signature ? json(*r->signature) : json(nullptr)},
          {"tool_calls", calls},
          {"stop_reason", r->stop_reason},
          {"usage", {{"input_tokens", r->usage.input_tokens}, {"output_tokens", r->usage.output_tokens}}}};
}

ag::LlmEndpoint endpoint_for(const ScriptedHttpServer& server, bool chat) {
  return {chat ? ag::LlmProtocol::OpenAiChat : ag::LlmProtocol::AnthropicMessages,
          server.url(chat ? "/v1/chat/completions" : "/v1/messages"), "key-abcdef", "m"};
}

// The fixture served in 5-byte pieces, as the peer script serves it.
[[maybe_unused]] ScriptedReply served(const std::string& name) {
  std::string bytes = vantreel::testing::read_all(fixture(name));
  std::vector<std::string> chunks;
  for (std::size_t i = 0; i < bytes.size(); i += 5) chunks.push_back(bytes.substr(i, 5));
  auto reply = ScriptedReply::sse(chunks);
  if (!is_complete(name)) reply.end = ScriptedReply::End::Cut;
  return reply;
}

ag::LlmClientOptions quick() {
  ag::LlmClientOptions o;
  o.retry_backoff = 1ms;
  return o;
}

TEST(LlmClientTest, FinalMessagesEqualTheOfficialSdks) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only fixture: the node SDK peers";
#else
  std::vector<std::string> args = {fs::path(VANTREEL_PEERS_DIR) / "llm_final_messages.mjs"};
  for (const char* f : kFixtures) args.push_back(fixture(f).string());
  vantreel::platform::SpawnOptions node{.program = "node", .args = args, .cwd = fs::path(VANTREEL_PEERS_DIR)};
  node.env_remove = {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY"};
  vantreel::platform::RunLimits limits{.timeout = 60s};
  auto out = vantreel::platform::run_process(node, limits);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->status.success()) << out->stderr_data;
  std::istringstream lines(out->stdout_data);

  for (const char* f : kFixtures) {
    SCOPED_TRACE(f);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    ScriptedHttpServer server;
    server.enqueue(served(f));
    auto ours = ag::stream_llm(endpoint_for(server, is_chat(f)), "{}", {}, {}, quick());
    EXPECT_EQ(common_form(ours), json::parse(line));
    EXPECT_EQ(ours.ok(), f == std::string("chat_parallel.sse") || f == std::string("messages_thinking.sse"));
    EXPECT_EQ(server.request_count(), 1u);  // a failure after the first bytes is not tried again
  }
#endif
}

TEST(LlmClientTest, AStopEndsAHangingTransferAtOnce) {
  ScriptedHttpServer server;
  auto reply = ScriptedReply::sse({vantreel::testing::sse_data(R"({"choices":[{"index":0,"delta":{"content":"x"}}]})")});
  reply.end = ScriptedReply::End::Hang;
  server.enqueue(reply);
  std::stop_source stop;
  std::chrono::steady_clock::time_point asked;
  ag::StreamSink sink;
  std::thread stopper;  // joined before the stop source goes: it may still be inside request_stop
  sink.on_text = [&](std::string_view) {
    if (stopper.joinable()) return;
    stopper = std::thread([&] {
      std::this_thread::sleep_for(50ms);
      asked = std::chrono::steady_clock::now();
      stop.request_stop();
    });
  };
  auto r = ag::stream_llm(endpoint_for(server, true), "{}", sink, stop.get_token(), quick());
  const auto returned = std::chrono::steady_clock::now();
  if (stopper.joinable()) stopper.join();
  auto took = returned - asked;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ag::kCancelledByUser);
  EXPECT_LT(took, 1s);
  std::printf("stop to return: %.1f ms\n", std::chrono::duration<double, std::milli>(took).count());
  server.release_hangs();
}

TEST(LlmClientTest, SilenceFailsTheCallAndConnectFailuresAreTriedAgain) {
  ScriptedHttpServer server;
  auto reply = ScriptedReply::sse({vantreel::testing::sse_data(R"({"choices":[{"index":0,"delta":{"content":"x"}}]})")});
  reply.end = ScriptedReply::End::Hang;
  server.enqueue(reply);
  auto options = quick();
  options.idle_timeout = 300ms;
  auto r = ag::stream_llm(endpoint_for(server, true), "{}", {}, {}, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The model's API sent nothing for 0.3 seconds");
  server.release_hangs();

  // Nothing listens: the first try and three more, then the failure.
  ag::LlmEndpoint closed{ag::LlmProtocol::AnthropicMessages,
                         "http://127.0.0.1:" + std::to_string(vantreel::testing::closed_loopback_port()) + "/v1/messages",
                         "key-abcdef", "m"};
  auto t0 = std::chrono::steady_clock::now();
  options.retry_backoff = 50ms;
  auto refused = ag::stream_llm(closed, "{}", {}, {}, options);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to reach the model's API: ")) << refused.error();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 50ms + 100ms + 150ms);  // three pauses: three retries
}

}  // namespace
