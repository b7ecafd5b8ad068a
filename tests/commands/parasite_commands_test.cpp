// The parasite commands through the dispatcher: a scripted stand-in for Claude Code for the edges,
// and the real Claude Code against a scripted Messages upstream on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent_events.hpp"
#include "commands/groups.hpp"
#include "ipc/dispatcher.hpp"
#include "services/agent/parasite.hpp"
#include "support/closed_port.hpp"
#include "support/fake_app.hpp"
#include "support/fake_bin.hpp"
#include "support/file_bytes.hpp"
#include "support/llm_streams.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/process.hpp"
#include "support/posix_only.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using vantreel::testing::RecordedRequest;
using vantreel::testing::ScriptedHttpServer;
using vantreel::testing::ScriptedReply;
namespace ag = vantreel::services::agent;

namespace {

class ParasiteCommandsTest : public ::testing::Test {
 protected:
  vantreel::testing::TempHome home;
  vantreel::testing::FakeBin bin;
  vantreel::testing::FakeApp app{4};
  vantreel::ipc::Dispatcher dispatcher{app, app.runtime(), vantreel::commands::register_all_groups};
  vantreel::testing::AgentEvents events{app.events(), "parasite_event"};

  void SetUp() override {
    app.states().manage(ag::new_parasite_session_map(app.runtime().executor()));
    use_options(bin.dir() / "claude", {});
  }

  void use_options(fs::path program, std::vector<std::pair<std::string, std::string>> env) {
    ag::ParasiteOptions o;
    o.claude_program = program.string();
    o.env = std::move(env);
    o.kill_grace = 200ms;
    app.states().manage(std::make_shared<ag::ParasiteOptions>(o));
  }

  json call(const std::string& name, json args) {
    auto reply = vantreel::testing::invoke_and_wait(dispatcher, name, std::move(args));
    return {{"resolved", reply.resolved}, {"value", reply.value()}};
  }
  json send(const std::string& message, const std::string& agent = "claudecode") {
    return call("parasite_send_message", {{"request", {{"agentId", agent}, {"message", message}}}});
  }
  // The events of the n-th run (counted from 1), once it has ended.
  std::vector<json> run(std::size_t n, std::chrono::milliseconds bound = 20s) {
    EXPECT_TRUE(events.wait_idle(n, bound));
    return events.run(n);
  }
  static std::vector<json> ended_with(std::vector<json> middle) {
    std::vector<json> out = {{{"state", "processing"}, {"type", "state"}}};
    for (auto& m : middle) out.push_back(std::move(m));
    out.push_back({{"type", "done"}});
    out.push_back({{"state", "idle"}, {"type", "state"}});
    return out;
  }
};

TEST_F(ParasiteCommandsTest, RunsResumeTheSessionWithTheMessageOnStandardInput) {
  VANTREEL_POSIX_ONLY("a /bin/sh claude");
  fs::path log = home.path() / "args.log";
  bin.add_script("claude", "printf '%s|' \"$@\" >> '" + log.string() + "'; echo >> '" + log.string() +
                               "'\nmsg=$(cat)\nprintf '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,"
                               "\"result\":\"got: %s\",\"session_id\":\"sess-42\"}' \"$msg\"\n");
  auto r = send("--help me");
  EXPECT_EQ(r["resolved"], true);
  EXPECT_EQ(r["value"], nullptr);
  EXPECT_EQ(run(1), ended_with({{{"text", "got: --help me"}, {"type", "text_delta"}}}));
  send("second");
  EXPECT_EQ(run(2), ended_with({{{"text", "got: second"}, {"type", "text_delta"}}}));
  EXPECT_EQ(call("parasite_reset", {{"agentId", "claudecode"}})["value"], nullptr);
  send("third");
  run(3);
  EXPECT_EQ(vantreel::testing::read_all(log),
            "-p|--output-format|json|--permission-mode|acceptEdits|\n"
            "-p|--output-format|json|--permission-mode|acceptEdits|--resume|sess-42|\n"
            "-p|--output-format|json|--permission-mode|acceptEdits|\n");
  // Nothing of the tool's own settings was written.
  EXPECT_FALSE(fs::exists(home.path() / ".claude"));
}

TEST_F(ParasiteCommandsTest, FailuresBecomeErrorEvents) {
  VANTREEL_POSIX_ONLY("a /bin/sh claude");
  std::string long_err(700, 'e');
  struct Case {
    std::string script;
    std::string agent;
    std::string message;
  } cases[] = {
      {"cat >/dev/null; echo '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":true,\"result\":\"quota\"}'",
       "claudecode", "quota"},
      {"cat >/dev/null; echo '{\"type\":\"result\",\"is_error\":true,\"result\":\"\"}'", "claudecode",
       "Claude Code returned an error with no message"},
      {"cat >/dev/null; echo '  " + long_err + "  ' >&2; exit 3", "claudecode", std::string(500, 'e')},
      {"cat >/dev/null; echo 'plain out'; exit 2", "claudecode", "plain out"},
      {"cat >/dev/null; exit 5", "claudecode", "Claude Code exited with status 5"},
      {"exit 0", "other-agent", "Unknown parasite agent: other-agent"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    bin.add_script("claude", c.script);
    EXPECT_EQ(send("x", c.agent)["resolved"], true);
    EXPECT_EQ(run(++n), ended_with({{{"message", c.message}, {"type", "error"}}}));
  }
  use_options(home.path() / "no-such-claude", {});
  send("x");
  auto events = run(++n);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(events[1]["message"].get<std::string>().starts_with("Failed to spawn ")) << events[1];
}

TEST_F(ParasiteCommandsTest, AbortEndsTheChildAndABusyAgentRefuses) {
  VANTREEL_POSIX_ONLY("a /bin/sh claude");
  fs::path pid_file = home.path() / "claude.pid";
  bin.add_script("claude", "echo $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
  send("long job");
  pid_t pid = 0;
  for (int i = 0; i < 300 && pid == 0; ++i) {
    std::ifstream(pid_file) >> pid;
    if (pid == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(pid, 0);
  auto busy = send("again");
  EXPECT_EQ(busy["resolved"], false);
  EXPECT_EQ(busy["value"], "Parasite agent 'claudecode' is already processing a request");
  EXPECT_EQ(call("parasite_abort", {{"agentId", "claudecode"}})["value"], true);
  EXPECT_EQ(run(1, 10s), ended_with({{{"message", "error.userCancelled"}, {"type", "error"}}}));
  EXPECT_FALSE(vantreel::platform::is_process_alive(pid));
  EXPECT_EQ(call("parasite_abort", {{"agentId", "claudecode"}})["value"], false);
}

TEST_F(ParasiteCommandsTest, ListInstalledProbesTheVersion) {
  VANTREEL_POSIX_ONLY("a /bin/sh claude");
  bin.add_script("claude", "echo 2.0.0");
  EXPECT_EQ(call("parasite_list_installed", json::object())["value"], json::array({"claudecode"}));
  bin.add_script("claude", "exit 1");
  EXPECT_EQ(call("parasite_list_installed", json::object())["value"], json::array());
}

// The real Claude Code, with its model played by a scripted loopback Messages upstream.
TEST_F(ParasiteCommandsTest, RealClaudeCodeAnswersAndResumes) {
  VANTREEL_POSIX_ONLY("the node peers");
  fs::path claude = fs::path(VANTREEL_PEERS_BIN) / "claude";
  if (!fs::exists(claude)) GTEST_SKIP() << "tests/peers is not installed (scripts/setup)";
  ScriptedHttpServer upstream;
  std::atomic<int> answers{0};
  upstream.set_fallback([&](const RecordedRequest& req) {
    if (req.method != "POST" || !req.path().starts_with("/v1/messages")) return ScriptedReply::json(404, "{}");
    json body = json::parse(req.body, nullptr, false);
    if (req.path() == "/v1/messages/count_tokens") return ScriptedReply::json(200, R"({"input_tokens":10})");
    std::string text = "Scripted answer " + std::to_string(++answers);
    if (body.is_object() && body.value("stream", false))
      return ScriptedReply::sse(vantreel::testing::llm::messages_stream({text}));
    json msg = {{"id", "msg_x"}, {"type", "message"}, {"role", "assistant"}, {"model", "m"},
                {"content", {{{"type", "text"}, {"text", text}}}}, {"stop_reason", "end_turn"},
                {"stop_sequence", nullptr}, {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}};
    return ScriptedReply::json(200, msg.dump());
  });
  std::string dead = "http://127.0.0.1:" + std::to_string(vantreel::testing::closed_loopback_port());
  use_options(claude, {{"ANTHROPIC_BASE_URL", upstream.base_url()},
                       {"ANTHROPIC_API_KEY", "sk-ant-test"},
                       {"HOME", home.path().string()},
                       {"HTTP_PROXY", dead}, {"HTTPS_PROXY", dead}, {"http_proxy", dead}, {"https_proxy", dead},
                       {"NO_PROXY", "127.0.0.1,localhost"}, {"no_proxy", "127.0.0.1,localhost"},
                       {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}, {"DISABLE_AUTOUPDATER", "1"},
                       {"DISABLE_TELEMETRY", "1"}, {"DISABLE_ERROR_REPORTING", "1"}});
  send("first question");
  auto first = run(1, 90s);
  ASSERT_EQ(first.size(), 4u) << json(first).dump();
  EXPECT_EQ(first[1]["type"], "text_delta") << first[1];
  EXPECT_TRUE(first[1]["text"].get<std::string>().starts_with("Scripted answer")) << first[1];

  send("second question");
  auto second = run(2, 90s);
  ASSERT_EQ(second.size(), 4u) << json(second).dump();
  EXPECT_EQ(second[1]["type"], "text_delta") << second[1];
  // The second run resumed the conversation: its model request carries the first exchange.
  std::string last;
  for (const auto& r : upstream.requests())
    if (r.body.find("second question") != std::string::npos) last = r.body;
  EXPECT_NE(last.find("first question"), std::string::npos);
}

}  // namespace
