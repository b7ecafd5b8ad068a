// The pinned Codex CLI as a real client of the proxy, against a scripted Chat Completions
// provider on loopback.
#include "codex_home.hpp"
#include "proxy_fixture.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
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

  // resume: continue the newest recorded session of this HOME with the prompt as its next turn.
  CodexRun run_codex(const std::string& prompt, std::chrono::seconds bound = 90s, bool resume = false) {
    std::string cmd = "cd '" + work.string() + "' && timeout -k 5 " + std::to_string(bound.count()) +
                      " env -u OPENAI_API_KEY -u OPENAI_BASE_URL HOME='" + home.path().string() + "' CODEX_HOME='" +
                      (home.path() / ".codex").string() + "' RUST_LOG=error NO_COLOR=1 '" + kCodex.string() +
                      "' exec --skip-git-repo-check --dangerously-bypass-approvals-and-sandbox --color never " +
                      (resume ? "resume --last '" : "'") + prompt + "' < /dev/null 2>&1";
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

  // A fresh proxy (an empty session store) on the port Codex is configured for.
  void restart_proxy() {
    const std::uint16_t same = port();
    server->stop();
    ProxyOptions options = short_limits();
    options.port = same;
    // The old acceptor closes on its own executor: the port is free a moment later.
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto bound = ProxyServer::bind(rt.executor(), options);
      if (bound.ok()) {
        server = std::move(*bound);
        boost::asio::co_spawn(rt.executor(), serve(server), boost::asio::detached);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "port " << same << " did not come free";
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
  // Codex authenticated to the proxy with the loopback token of the apply; the provider got its
  // key from us. Neither Codex's auth.json nor the relay file holds that key in clear.
  for (const auto& r : upstream.requests()) EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kRelayKey);
  auto auth = read_file(home.path() / ".codex" / "auth.json");
  auto relay = read_file(home.data_dir() / "codex.json");
  ASSERT_TRUE(auth.ok() && relay.ok());
  EXPECT_EQ(auth->find(kRelayKey), std::string::npos) << *auth;
  EXPECT_EQ(relay->find(kRelayKey), std::string::npos) << *relay;
  EXPECT_EQ(nlohmann::json::parse(*auth)["OPENAI_API_KEY"], nlohmann::json::parse(*relay)["proxyToken"]);
}

// Codex presenting anything but the apply's token (here the provider's own key, as an older
// build wrote it into auth.json) is turned away before the provider is asked.
TEST_F(CodexPeer, CodexWithoutTheApplysTokenIsRefused) {
  ASSERT_TRUE(write_file_atomic(home.path() / ".codex" / "auth.json",
                                nlohmann::json{{"OPENAI_API_KEY", kRelayKey}}.dump())
                  .ok());
  auto run = run_codex("say hi", 120s);
  EXPECT_NE(run.exit_code, 0) << run.output;
  EXPECT_NE(run.exit_code, 124) << run.output;
  EXPECT_NE(run.output.find("bearer token is not the key of the applied model"), std::string::npos) << run.output;
  EXPECT_EQ(upstream.request_count(), 0u);
}

// The assistant messages that carry tool calls, from a chat request.
std::vector<nlohmann::json> tool_call_turns(const nlohmann::json& chat) {
  std::vector<nlohmann::json> out;
  for (const auto& m : chat.value("messages", nlohmann::json::array()))
    if (m.value("role", "") == "assistant" && m.contains("tool_calls")) out.push_back(m);
  return out;
}

std::string last_role(const nlohmann::json& chat) {
  const auto& messages = chat.value("messages", nlohmann::json::array());
  return messages.empty() ? "" : messages.back().value("role", "");
}

// A provider in thinking mode (as DeepSeek's and Kimi's are) refuses any conversation in which an
// assistant turn with tool calls comes without its reasoning. Out of thinking mode it neither
// sends reasoning nor asks for it. The first turn of a thread runs the marker command; a later
// turn is answered with a goodbye.
struct ThinkingProvider {
  std::atomic<bool> thinking{true};
  std::atomic<int> refused{0};

  ScriptedReply operator()(const RecordedRequest& req) {
    auto chat = nlohmann::json::parse(req.body, nullptr, false);
    if (req.path() != "/v1/chat/completions" || !chat.is_object()) return ScriptedReply::text(404, "no");
    const bool think = thinking.load();
    for (const auto& turn : tool_call_turns(chat)) {
      if (think && (!turn.contains("reasoning_content") || !turn["reasoning_content"].is_string() ||
                    turn["reasoning_content"].get<std::string>().empty())) {
        ++refused;
        return ScriptedReply::json(400, R"({"error":{"message":"The `reasoning_content` in the thinking mode must be passed back to the API.","type":"invalid_request_error","param":null,"code":"invalid_request_error"}})");
      }
    }
    auto opening = [think](const char* reasoning) {
      nlohmann::json delta = {{"role", "assistant"}};
      if (think) delta["reasoning_content"] = reasoning;
      return chunk(delta);
    };
    if (last_role(chat) == "tool") {
      std::string quoted = tool_output(chat).find("proxy-peer-42") != std::string::npos ? "proxy-peer-42" : "nothing";
      return ScriptedReply::sse({opening("It printed the marker."),
                                 chunk({{"content", "The command printed " + quoted + "."}}, "stop"),
                                 "data: [DONE]\n\n"});
    }
    if (!tool_call_turns(chat).empty()) {
      return ScriptedReply::sse({opening("Time to say goodbye."),
                                 chunk({{"content", "Goodbye from the thinking provider."}}, "stop"),
                                 "data: [DONE]\n\n"});
    }
    auto [name, args] = shell_call(chat);
    return ScriptedReply::sse(
        {opening("I should run the command."),
         chunk({{"tool_calls", {{{"index", 0}, {"id", "call_think1"}, {"type", "function"},
                                 {"function", {{"name", name}, {"arguments", args.dump()}}}}}}}, "tool_calls"),
         "data: [DONE]\n\n"});
  }
};

// Codex itself sends reasoning back only as reasoning items, so the proxy puts it on the chat
// messages: from its session store within one run, from the reasoning item once the store is gone.
TEST_F(CodexPeer, ThinkingProviderGetsItsReasoningBackAcrossAProxyRestart) {
  ThinkingProvider provider;
  upstream.set_fallback(std::ref(provider));

  // First turn: tool call, tool output, answer, all through one proxy.
  auto first = run_codex("Run the marker command and tell me what it printed.");
  EXPECT_EQ(first.exit_code, 0) << first.output;
  EXPECT_NE(first.output.find("The command printed proxy-peer-42."), std::string::npos) << first.output;
  auto chats = chat_requests();
  ASSERT_GE(chats.size(), 2u) << first.output;
  auto turns = tool_call_turns(chats.back());
  ASSERT_EQ(turns.size(), 1u) << chats.back()["messages"].dump(1);
  EXPECT_EQ(turns[0]["reasoning_content"], "I should run the command.");
  const std::size_t first_requests = chats.size();

  // Second turn of the same thread, through a proxy that has never seen it.
  restart_proxy();
  auto second = run_codex("Now say goodbye.", 90s, true);
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_NE(second.output.find("Goodbye from the thinking provider."), std::string::npos) << second.output;
  chats = chat_requests();
  ASSERT_GT(chats.size(), first_requests) << second.output;
  turns = tool_call_turns(chats.back());
  ASSERT_EQ(turns.size(), 1u) << chats.back()["messages"].dump(1);
  EXPECT_EQ(turns[0]["reasoning_content"], "I should run the command.");
  EXPECT_EQ(provider.refused.load(), 0) << "the provider refused a conversation without reasoning";
}

// A thread begun on a model that does not think, continued after a switch to one that does: no
// store and no reasoning item hold anything for the earlier tool call, so a placeholder goes.
TEST_F(CodexPeer, ThreadBegunWithoutThinkingContinuesOnAThinkingProvider) {
  ThinkingProvider provider;
  provider.thinking = false;
  upstream.set_fallback(std::ref(provider));
  auto first = run_codex("Run the marker command and tell me what it printed.");
  ASSERT_EQ(first.exit_code, 0) << first.output;
  const std::size_t first_requests = chat_requests().size();

  provider.thinking = true;
  restart_proxy();
  auto second = run_codex("Now say goodbye.", 90s, true);
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_NE(second.output.find("Goodbye from the thinking provider."), std::string::npos) << second.output;
  auto chats = chat_requests();
  ASSERT_GT(chats.size(), first_requests) << second.output;
  auto turns = tool_call_turns(chats.back());
  ASSERT_EQ(turns.size(), 1u) << chats.back()["messages"].dump(1);
  EXPECT_FALSE(turns[0].value("reasoning_content", "").empty());
  // One refusal at most: the provider is asked once more, never again and again.
  EXPECT_LE(provider.refused.load(), 1);
  EXPECT_EQ(chats.size() - first_requests, static_cast<std::size_t>(1 + provider.refused.load()));
}

// A gateway that refuses "stream_options" is asked once more without it; Codex sees only the answer.
TEST_F(CodexPeer, ProviderRefusingStreamOptionsIsAskedOnceMoreWithout) {
  upstream.set_fallback([](const RecordedRequest& req) {
    auto chat = nlohmann::json::parse(req.body, nullptr, false);
    if (req.path() != "/v1/chat/completions" || !chat.is_object()) return ScriptedReply::text(404, "no");
    if (chat.contains("stream_options"))
      return ScriptedReply::json(400, R"({"error":{"message":"Extra parameters ['stream_options'] are not allowed","type":"invalid_request_error"}})");
    return ScriptedReply::sse({chunk({{"role", "assistant"}, {"content", "Answered without stream options."}}, "stop"),
                               "data: [DONE]\n\n"});
  });

  auto run = run_codex("say hi");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("Answered without stream options."), std::string::npos) << run.output;
  auto chats = chat_requests();
  ASSERT_EQ(chats.size(), 2u) << run.output;
  EXPECT_TRUE(chats[0].contains("stream_options"));
  EXPECT_FALSE(chats[1].contains("stream_options"));
  // The retry is the same request otherwise.
  chats[0].erase("stream_options");
  EXPECT_EQ(chats[0], chats[1]);
}

// An answer cut by the provider's token limit: Codex prints the partial text, then the notice.
TEST_F(CodexPeer, ALengthCutShowsThePartialAnswerThenTheNotice) {
  upstream.set_fallback([](const RecordedRequest& req) {
    if (req.path() != "/v1/chat/completions") return ScriptedReply::text(404, "no");
    return ScriptedReply::sse({chunk({{"role", "assistant"}, {"content", "Here is the partial ans"}}),
                               chunk({{"content", "wer"}}, "length"), "data: [DONE]\n\n"});
  });
  auto run = run_codex("say hi", 120s);
  EXPECT_NE(run.exit_code, 124) << run.output;
  const auto text = run.output.find("Here is the partial answer");
  const auto notice = run.output.find("Incomplete response returned");
  EXPECT_NE(text, std::string::npos) << run.output;
  EXPECT_NE(notice, std::string::npos) << run.output;
  if (text != std::string::npos && notice != std::string::npos) {
    EXPECT_LT(text, notice) << run.output;
  }
  // Codex does not ask again: the cut answer is the answer.
  EXPECT_EQ(chat_requests().size(), 1u) << run.output;
}

// A provider that enforces its wait: Codex is told "try again in N seconds" and waits that long,
// so the second request is answered.
TEST_F(CodexPeer, ARateLimitWaitIsHonoured) {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> first;
  upstream.set_fallback([&](const RecordedRequest& req) {
    if (req.path() != "/v1/chat/completions") return ScriptedReply::text(404, "no");
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!first) first = now;
    if (now - *first < 2500ms) {
      auto refusal = ScriptedReply::json(429, R"({"error":{"message":"Rate limit reached for requests","type":"requests"}})");
      refusal.headers.emplace_back("Retry-After", "3");
      return refusal;
    }
    return ScriptedReply::sse({chunk({{"role", "assistant"}, {"content", "Answered after the wait."}}, "stop"),
                               "data: [DONE]\n\n"});
  });
  auto run = run_codex("say hi", 120s);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("Answered after the wait."), std::string::npos) << run.output;
  EXPECT_EQ(chat_requests().size(), 2u) << run.output;
}

// Providers that enforce their wait, each asking for it in another way and with the error body
// the usual OpenAI-compatible shape (a code Codex knows): Codex waits as asked, so the second
// request is the one answered. The three runs go at once; each prompt names its case.
TEST_F(CodexPeer, AProviderWaitIsHonouredWhateverItsErrorBodySays) {
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    int status;
    const char* body;
    std::pair<const char*, const char*> header;
  };
  const std::vector<Case> cases = {
      {"wait-retry-after", 429,
       R"({"error":{"message":"Rate limit reached for requests","type":"requests","param":null,"code":"rate_limit_exceeded"}})",
       {"Retry-After", "4"}},
      {"wait-reset-requests", 429,
       R"({"error":{"message":"Rate limit reached for requests","type":"requests","param":null,"code":"rate_limit_exceeded"}})",
       {"x-ratelimit-reset-requests", "4s"}},
      {"wait-overloaded", 503, R"({"error":{"message":"The server is overloaded","code":"server_overloaded"}})",
       {"Retry-After", "4"}},
  };
  constexpr auto kEnforced = 4s;
  std::mutex mutex;
  std::map<std::string, std::vector<Clock::time_point>> arrivals;
  upstream.set_fallback([&](const RecordedRequest& req) {
    if (req.path() != "/v1/chat/completions") return ScriptedReply::text(404, "no");
    for (const auto& c : cases) {
      if (req.body.find(c.name) == std::string::npos) continue;
      std::lock_guard lock(mutex);
      auto& seen = arrivals[c.name];
      seen.push_back(Clock::now());
      if (seen.back() - seen.front() < kEnforced) {
        auto refusal = ScriptedReply::json(c.status, c.body);
        refusal.headers.emplace_back(c.header.first, c.header.second);
        return refusal;
      }
      return ScriptedReply::sse({chunk({{"role", "assistant"}, {"content", std::string("Answered after the wait: ") + c.name}}, "stop"),
                                 "data: [DONE]\n\n"});
    }
    return ScriptedReply::text(400, "unknown case");
  });
  std::vector<CodexRun> runs(cases.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cases.size(); ++i)
    threads.emplace_back([&, i] { runs[i] = run_codex(std::string("say hi (") + cases[i].name + ")", 120s); });
  for (auto& t : threads) t.join();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& run = runs[i];
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find(std::string("Answered after the wait: ") + cases[i].name), std::string::npos) << run.output;
    std::lock_guard lock(mutex);
    const auto& seen = arrivals[cases[i].name];
    ASSERT_EQ(seen.size(), 2u) << run.output;
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(seen[1] - seen[0]);
    EXPECT_GE(gap, kEnforced);
    std::printf("[ figure ] %s: second request %lld ms after the first\n", cases[i].name,
                static_cast<long long>(gap.count()));
  }
}

// The assistant messages Codex's session files hold as response items, by their text.
std::vector<std::string> session_assistant_texts(const std::filesystem::path& codex_home) {
  std::vector<std::string> out;
  const auto sessions = codex_home / "sessions";
  if (!std::filesystem::exists(sessions)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sessions)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".jsonl") continue;
    auto text = read_file(entry.path());
    if (!text.ok()) continue;
    std::size_t start = 0;
    while (start < text->size()) {
      std::size_t end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      auto line = nlohmann::json::parse(text->substr(start, end - start), nullptr, false);
      start = end + 1;
      if (!line.is_object() || line.value("type", "") != "response_item") continue;
      const auto& item = line["payload"];
      if (!item.is_object() || item.value("type", "") != "message" || item.value("role", "") != "assistant") continue;
      std::string joined;
      for (const auto& part : item.value("content", nlohmann::json::array()))
        if (part.is_object() && part.contains("text") && part["text"].is_string()) joined += part["text"].get<std::string>();
      out.push_back(joined);
    }
  }
  return out;
}

// A stream cut after some text: Codex drops the half answer and asks again with the same history;
// only the whole answer of the retry is kept in its session.
TEST_F(CodexPeer, AnAnswerCutAfterTextIsAskedAgainWithoutTheHalfAnswer) {
  constexpr const char* kHalf = "Half of the first ans";
  constexpr const char* kWhole = "The whole answer, on the second try.";
  std::atomic<int> asked{0};
  upstream.set_fallback([&](const RecordedRequest& req) {
    if (req.path() != "/v1/chat/completions") return ScriptedReply::text(404, "no");
    if (asked++ == 0) {
      ScriptedReply r = ScriptedReply::sse({chunk({{"role", "assistant"}, {"reasoning_content", "Thinking it over."}}),
                                            chunk({{"content", kHalf}})});
      r.end = ScriptedReply::End::Cut;
      return r;
    }
    return ScriptedReply::sse({chunk({{"role", "assistant"}, {"content", kWhole}}, "stop"), "data: [DONE]\n\n"});
  });
  auto run = run_codex("say hi", 120s);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find(kWhole), std::string::npos) << run.output;
  auto chats = chat_requests();
  ASSERT_EQ(chats.size(), 2u) << run.output;
  EXPECT_EQ(chats[1].dump().find(kHalf), std::string::npos) << chats[1]["messages"].dump(1);
  EXPECT_EQ(chats[1]["messages"], chats[0]["messages"]);
  const auto kept = session_assistant_texts(home.path() / ".codex");
  EXPECT_NE(std::find(kept.begin(), kept.end(), kWhole), kept.end()) << ::testing::PrintToString(kept);
  for (const auto& text : kept) EXPECT_EQ(text.find(kHalf), std::string::npos) << text;
}

// A provider that refuses "stream_options" and, in thinking mode, tool-call turns without their
// reasoning: each remedy once, in turn; what was mended is remembered, so later turns cost one
// request each.
TEST_F(CodexPeer, ProviderRefusingStreamOptionsAndWantingReasoningIsMendedOnce) {
  ThinkingProvider thinking;
  thinking.thinking = false;
  std::atomic<int> refused_options{0};
  upstream.set_fallback([&](const RecordedRequest& req) {
    auto chat = nlohmann::json::parse(req.body, nullptr, false);
    if (chat.is_object() && chat.contains("stream_options")) {
      ++refused_options;
      return ScriptedReply::json(400, R"({"error":{"message":"Extra parameters ['stream_options'] are not allowed","type":"invalid_request_error"}})");
    }
    return thinking(req);
  });
  auto first = run_codex("Run the marker command and tell me what it printed.");
  ASSERT_EQ(first.exit_code, 0) << first.output;
  EXPECT_NE(first.output.find("The command printed proxy-peer-42."), std::string::npos) << first.output;
  // The refused parameter costs one request, once: the tool call and its answer, then the answer.
  const std::size_t after_first = chat_requests().size();
  EXPECT_EQ(after_first, 3u) << first.output;

  thinking.thinking = true;
  auto second = run_codex("Now say goodbye.", 90s, true);
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_NE(second.output.find("Goodbye from the thinking provider."), std::string::npos) << second.output;
  const std::size_t after_second = chat_requests().size();
  EXPECT_EQ(after_second - after_first, 2u) << second.output;  // refused once for reasoning, then mended

  auto third = run_codex("Say goodbye once more.", 90s, true);
  EXPECT_EQ(third.exit_code, 0) << third.output;
  EXPECT_NE(third.output.find("Goodbye from the thinking provider."), std::string::npos) << third.output;
  EXPECT_EQ(chat_requests().size() - after_second, 1u) << third.output;  // both remedies remembered
  EXPECT_EQ(refused_options.load(), 1);
  EXPECT_EQ(thinking.refused.load(), 1);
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
