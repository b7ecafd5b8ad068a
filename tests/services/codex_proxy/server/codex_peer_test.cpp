// The pinned Codex CLI as a real client of the proxy, against a scripted Chat Completions
// provider on loopback.
#include "codex_home.hpp"
#include "proxy_fixture.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

namespace vantreel::services::codex_proxy::server::test {
namespace {

using vantreel::testing::RecordedRequest;
using vantreel::testing::ScriptedReply;
using vantreel::testing::sse_data;
using namespace std::chrono_literals;

const std::filesystem::path kCodex = std::filesystem::path(VANTREEL_PEERS_BIN) / "codex";

struct CodexRun {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
  std::chrono::milliseconds took{0};
};

class CodexPeer : public ProxyFixture {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kCodex)) GTEST_SKIP() << "run scripts/setup first: " << kCodex;
    ProxyFixture::SetUp();
    work = home.path() / "work";
    std::filesystem::create_directories(work);
    apply_codex_model(home.path(), {port(), upstream.base_url() + "/v1", kRelayKey, "chat-only-model"});
  }

  CodexRun run_codex(const std::string& prompt, std::chrono::seconds bound = 90s) {
    std::string cmd = "cd '" + work.string() + "' && timeout -k 5 " + std::to_string(bound.count()) +
                      " env -u OPENAI_API_KEY -u OPENAI_BASE_URL HOME='" + home.path().string() + "' CODEX_HOME='" +
                      (home.path() / ".codex").string() + "' RUST_LOG=error NO_COLOR=1 '" + kCodex.string() +
                      "' exec --skip-git-repo-check --dangerously-bypass-approvals-and-sandbox --color never '" +
                      prompt + "' < /dev/null 2>&1";
    CodexRun run;
    auto started = std::chrono::steady_clock::now();
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return run;
    std::array<char, 4096> buf;
    while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) run.output.append(buf.data(), n);
    int status = ::pclose(p);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    return run;
  }

  std::vector<nlohmann::json> chat_requests() const {
    std::vector<nlohmann::json> out;
    for (const auto& r : upstream.requests())
      if (r.path() == "/v1/chat/completions") out.push_back(nlohmann::json::parse(r.body, nullptr, false));
    return out;
  }

  std::filesystem::path work;
};

std::string chunk(const nlohmann::json& delta, const char* finish = nullptr) {
  nlohmann::json c = {{"id", "chatcmpl-1"},
                      {"object", "chat.completion.chunk"},
                      {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish ? nlohmann::json(finish) : nlohmann::json()}}}}};
  return sse_data(c.dump());
}

// The shell tool Codex offers, and arguments that make it print the marker.
std::pair<std::string, nlohmann::json> shell_call(const nlohmann::json& chat) {
  const std::string script = "echo proxy-peer-$((6*7))";
  for (const char* name : {"shell_command", "shell", "exec_command"})
    for (const auto& tool : chat.value("tools", nlohmann::json::array()))
      if (tool["function"].value("name", "") == name) {
        if (std::string(name) == "shell") return {name, {{"command", {"bash", "-lc", script}}}};
        if (std::string(name) == "exec_command") return {name, {{"cmd", script}}};
        return {name, {{"command", script}}};
      }
  return {"", {}};
}

std::string tool_output(const nlohmann::json& chat) {
  for (const auto& m : chat.value("messages", nlohmann::json::array()))
    if (m.value("role", "") == "tool" && m["content"].is_string()) return m["content"];
  return "";
}

TEST_F(CodexPeer, RunsAShellToolThroughTheProxyAndQuotesItsOutput) {
  upstream.set_fallback([](const RecordedRequest& req) {
    auto chat = nlohmann::json::parse(req.body, nullptr, false);
    if (req.path() != "/v1/chat/completions" || !chat.is_object()) return ScriptedReply::text(404, "no");
    std::string seen = tool_output(chat);
    if (!seen.empty()) {
      std::string quoted = seen.find("proxy-peer-42") != std::string::npos ? "proxy-peer-42" : "nothing";
      return ScriptedReply::sse({chunk({{"role", "assistant"}, {"content", "The command printed "}}),
                                 chunk({{"content", quoted + "."}}, "stop"), "data: [DONE]\n\n"});
    }
    auto [name, args] = shell_call(chat);
    return ScriptedReply::sse(
        {chunk({{"role", "assistant"}, {"reasoning_content", "I should run the command."}}),
         chunk({{"tool_calls", {{{"index", 0}, {"id", "call_peer1"}, {"type", "function"},
                                 {"function", {{"name", name}, {"arguments", ""}}}}}}}),
         chunk({{"tool_calls", {{{"index", 0}, {"function", {{"arguments", args.dump()}}}}}}}, "tool_calls"),
         "data: [DONE]\n\n"});
  });

  auto run = run_codex("Run the marker command and tell me what it printed.");
  auto chats = chat_requests();
  ASSERT_GE(chats.size(), 2u) << run.output;
  EXPECT_FALSE(shell_call(chats[0]).first.empty()) << chats[0]["tools"].dump();
  EXPECT_EQ(chats[0]["model"], "chat-only-model");
  EXPECT_NE(tool_output(chats[1]).find("proxy-peer-42"), std::string::npos) << chats[1]["messages"].dump(1);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("The command printed proxy-peer-42."), std::string::npos) << run.output;
  // Codex authenticated to the proxy with the relay key; the provider got the same key from us.
  for (const auto& r : upstream.requests()) EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kRelayKey);
}

TEST_F(CodexPeer, ProviderFailuresReachCodexWithinItsRetryBudget) {
  struct Case {
    const char* name;
    std::function<ScriptedReply()> reply;
    const char* shown;  // a piece of what Codex prints
  };
  const std::vector<Case> cases = {
      {"case-429", [] { return ScriptedReply::json(429, R"({"error":{"message":"Rate limit reached for requests","type":"requests","code":"rate_limit_exceeded"}})"); },
       "Rate limit"},
      {"case-500", [] { return ScriptedReply::json(500, R"({"error":{"message":"provider exploded","code":"internal"}})"); },
       "provider exploded"},
      {"case-cut",
       [] {
         ScriptedReply r = ScriptedReply::sse({chunk({{"role", "assistant"}, {"content", "partial"}})});
         r.end = ScriptedReply::End::Cut;
         return r;
       },
       "Upstream stream error"},
      {"case-silent",
       [] {
         ScriptedReply r = ScriptedReply::sse({chunk({{"role", "assistant"}, {"content", "thinking"}})});
         r.end = ScriptedReply::End::Hang;
         return r;
       },
       "Upstream stream stalled"},
  };
  // One provider for all four runs, which go at once: each prompt names its case.
  upstream.set_fallback([&cases](const RecordedRequest& req) {
    if (req.path() != "/v1/chat/completions") return ScriptedReply::text(404, "no");
    for (const auto& c : cases)
      if (req.body.find(c.name) != std::string::npos) return c.reply();
    return ScriptedReply::text(400, "unknown case");
  });
  std::vector<CodexRun> runs(cases.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cases.size(); ++i)
    threads.emplace_back([&, i] { runs[i] = run_codex(std::string("say hi (") + cases[i].name + ")", 120s); });
  for (auto& t : threads) t.join();
  upstream.release_hangs();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& run = runs[i];
    EXPECT_NE(run.exit_code, 0) << run.output;
    EXPECT_NE(run.exit_code, 124) << "codex did not give up in time\n" << run.output;
    EXPECT_NE(run.output.find(cases[i].shown), std::string::npos) << run.output;
    std::size_t attempts = 0;
    for (const auto& chat : chat_requests()) attempts += chat.dump().find(cases[i].name) != std::string::npos;
    EXPECT_GE(attempts, 1u);
    std::printf("[ figure ] %s: codex gave up after %zu attempts in %lld ms\n", cases[i].name, attempts,
                static_cast<long long>(run.took.count()));
  }
}

TEST_F(CodexPeer, MissingRelayFileIsReportedByCodex) {
  std::filesystem::remove(home.data_dir() / "codex.json");
  auto run = run_codex("say hi", 120s);
  EXPECT_NE(run.exit_code, 0) << run.output;
  EXPECT_NE(run.exit_code, 124) << run.output;
  EXPECT_NE(run.output.find("No active model configured in Vantreel"), std::string::npos) << run.output;
  EXPECT_EQ(upstream.request_count(), 0u);
}

}  // namespace
}  // namespace vantreel::services::codex_proxy::server::test
