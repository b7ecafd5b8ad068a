// The agent and parasite commands through the dispatcher, against scripted model upstreams.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent_events.hpp"
#include "commands/groups.hpp"
#include "ipc/dispatcher.hpp"
#include "services/agent/agent_session.hpp"
#include "services/agent/agent_turn.hpp"
#include "services/agent/parasite.hpp"
#include "services/agent/shell_commands.hpp"
#include "services/ssh/ssh_pool.hpp"
#include "support/fake_app.hpp"
#include "support/fake_bin.hpp"
#include "support/file_bytes.hpp"
#include "support/llm_streams.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_sshd.hpp"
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
namespace llm = vantreel::testing::llm;
namespace ag = vantreel::services::agent;

namespace {

struct Protocol {
  const char* name;
  bool anthropic;
  std::vector<std::string> (*stream)(const std::vector<std::string>&, const std::vector<llm::Call>&);
  const char* path;
};
const Protocol kProtocols[] = {{"chat", false, llm::chat_stream, "/v1/chat/completions"},
                               {"messages", true, llm::messages_stream, "/v1/messages"}};

class AgentCommandsTest : public ::testing::Test {
 protected:
  vantreel::testing::TempHome home;
  ScriptedHttpServer upstream;
  vantreel::testing::FakeApp app{4};
  vantreel::ipc::Dispatcher dispatcher{app, app.runtime(), vantreel::commands::register_all_groups};
  vantreel::testing::AgentEvents events{app.events(), "agent_event"};
  std::shared_ptr<ag::AgentSessionMap> sessions = ag::new_agent_session_map(app.runtime().executor());

  void SetUp() override {
    app.states().manage(sessions);
    app.states().manage(ag::new_parasite_session_map(app.runtime().executor()));
    ag::TurnOptions options;
    options.llm.retry_backoff = 20ms;
    options.local.kill_grace = 200ms;
    options.web.allowed_local_addresses = {"127.0.0.1"};  // the scripted pages are on loopback
    app.states().manage(std::make_shared<ag::TurnOptions>(options));
  }

  fs::path folder() const { return home.data_dir() / "config" / "agent_sessions"; }

  using Reply = vantreel::testing::CommandReply;
  Reply call(const std::string& name, json args) {
    return vantreel::testing::invoke_and_wait(dispatcher, name, std::move(args));
  }

  json request(const Protocol& p, std::string message, json server_ids = json::array()) {
    json r = {{"message", message},   {"model_id", "m-1"},       {"base_url", upstream.url("/v1")},
              {"api_key", "sk-test-key-123456"}, {"model_name", "test-model"}, {"provider", p.anthropic ? "anthropic" : "openai"},
              {"server_ids", server_ids}, {"skills", json::array()}};
    if (p.anthropic) r["anthropic_url"] = upstream.base_url();
    return r;
  }

  Reply send(const Protocol& p, std::string message, json server_ids = json::array()) {
    return call("agent_send_message", {{"request", request(p, std::move(message), std::move(server_ids))}});
  }

  void answer_with(const Protocol& p, const std::vector<std::string>& text, const std::vector<llm::Call>& calls = {}) {
    upstream.enqueue(ScriptedReply::sse(p.stream(text, calls)));
  }

  std::vector<json> bodies() const {
    std::vector<json> out;
    for (const auto& r : upstream.requests()) out.push_back(json::parse(r.body));
    return out;
  }
};

TEST_F(AgentCommandsTest, TextOnlyTurnStreamsAndSavesTheHistory) {
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.name);
    ASSERT_TRUE(call("agent_reset", {{"serverKey", "local"}}).resolved);
    std::size_t before = upstream.request_count();
    answer_with(p, {"Hel", "lo ✓"});
    auto r = send(p, "hi there");
    ASSERT_TRUE(r.resolved) << r.text;
    EXPECT_EQ(r.text, "\"local\"");
    ASSERT_TRUE(events.wait_idle(1 + (p.anthropic ? 1 : 0)));

    auto req = upstream.requests().at(before);
    EXPECT_EQ(req.path(), p.path);
    json body = json::parse(req.body);
    EXPECT_EQ(body["model"], "test-model");
    EXPECT_EQ(body["stream"], true);
    ASSERT_EQ(body["tools"].size(), 11u);
    std::string system = p.anthropic ? body["system"].get<std::string>() : body["messages"][0]["content"].get<std::string>();
    EXPECT_NE(system.find("## Local Machine\n" + ag::platform_hint()), std::string::npos);
    if (p.anthropic) {
      EXPECT_EQ(req.header("x-api-key"), "sk-test-key-123456");
      EXPECT_EQ(body["tools"][0]["name"], "shell_exec");
      EXPECT_TRUE(body["tools"][0].contains("input_schema"));
    } else {
      EXPECT_EQ(req.header("authorization"), "Bearer sk-test-key-123456");
      EXPECT_EQ(body["tools"][0]["type"], "function");
    }
    auto saved = vantreel::records::read_conversation(vantreel::testing::read_all(folder() / "local.json"));
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_EQ(saved->size(), 2u);
    EXPECT_EQ((*saved)[1], (vantreel::records::Message{"assistant", std::string("Hello ✓")}));
  }
  // The same order of events both times; no key anywhere in them.
  auto kinds = events.kinds();
  std::vector<std::string> one = {"state:processing", "text_delta", "done", "state:idle"};
  std::vector<std::string> both = one;
  both.insert(both.end(), one.begin(), one.end());
  EXPECT_EQ(kinds, both);
  for (const auto& e : events.list()) EXPECT_EQ(e.dump().find("sk-test"), std::string::npos);
}

TEST_F(AgentCommandsTest, ToolRoundRunsAMixedBatchInOrderAndFeedsTheResultsBack) {
  VANTREEL_POSIX_ONLY("the local commands run in /bin/sh");
  std::ofstream(home.path() / "note.txt") << "note body\n";
  const std::string note = (home.path() / "note.txt").string();
  int turn = 0;
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.name);
    ++turn;
    std::size_t before = upstream.request_count();
    answer_with(p, {"Checking."}, {{"call_a", "shell_exec", {{"command", "echo first"}}},
                                  {"call_b", "file_read", {{"path", note}}}});
    answer_with(p, {"All done."});
    ASSERT_TRUE(send(p, "look around").resolved);
    ASSERT_TRUE(events.wait_idle(turn));

    auto second = json::parse(upstream.requests().at(before + 1).body);
    auto& msgs = second["messages"];
    if (p.anthropic) {
      auto& results = msgs.back()["content"];
      ASSERT_EQ(results.size(), 2u);
      EXPECT_EQ(results[0]["tool_use_id"], "call_a");
      EXPECT_NE(results[0]["content"].get<std::string>().find("first"), std::string::npos);
      EXPECT_EQ(results[1]["tool_use_id"], "call_b");
      EXPECT_EQ(msgs[msgs.size() - 2]["content"][1]["input"], (json{{"command", "echo first"}}));
    } else {
      EXPECT_EQ(msgs[msgs.size() - 2]["role"], "tool");
      EXPECT_EQ(msgs[msgs.size() - 2]["tool_call_id"], "call_a");
      EXPECT_EQ(msgs.back()["tool_call_id"], "call_b");
      EXPECT_NE(msgs.back()["content"].get<std::string>().find("note body"), std::string::npos);
      EXPECT_EQ(msgs[msgs.size() - 3]["tool_calls"][0]["function"]["arguments"], R"({"command":"echo first"})");
    }
  }
  std::vector<std::string> one = {"state:processing", "text_delta",     "state:tool_calling", "tool_call_start",
                                  "tool_call_args",   "tool_call_start", "tool_call_args",    "state:executing",
                                  "tool_result",      "tool_result",     "state:processing",  "text_delta",
                                  "done",             "state:idle"};
  std::vector<std::string> both = one;
  both.insert(both.end(), one.begin(), one.end());
  EXPECT_EQ(events.kinds(), both);
  auto results = events.of_type("tool_result");
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]["id"], "call_a");
  EXPECT_EQ(results[0]["success"], true);
  EXPECT_EQ(results[1]["id"], "call_b");
  std::string args;
  for (const auto& e : events.of_type("tool_call_args"))
    if (e["id"] == "call_a") args += e["args"].get<std::string>();
  EXPECT_EQ(args, std::string(R"({"command":"echo first"})") + R"({"command":"echo first"})");
}

TEST_F(AgentCommandsTest, TwoSlowWebFetchesOverlap) {
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  upstream.on("GET", "/slow", [&](const RecordedRequest&) {
    {
      std::lock_guard lock(mu);
      arrivals.push_back(std::chrono::steady_clock::now());
    }
    auto reply = ScriptedReply::text(200, "<p>slow page</p>", "text/html");
    reply.delay = 600ms;
    return reply;
  });
  int turn = 0;
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.name);
    ++turn;
    arrivals.clear();
    answer_with(p, {}, {{"w1", "web_fetch", {{"url", upstream.url("/slow?1")}}},
                        {"w2", "web_fetch", {{"url", upstream.url("/slow?2")}}}});
    answer_with(p, {"ok"});
    ASSERT_TRUE(send(p, "fetch both").resolved);
    ASSERT_TRUE(events.wait_idle(turn));
    std::lock_guard lock(mu);
    ASSERT_EQ(arrivals.size(), 2u);
    // The second fetch began while the first was still waiting for its 600 ms reply.
    EXPECT_LT(std::chrono::abs(arrivals[1] - arrivals[0]), 400ms);
  }
  auto results = events.of_type("tool_result");
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]["id"], "w1");
  EXPECT_EQ(results[1]["id"], "w2");
  EXPECT_NE(results[1]["output"].get<std::string>().find("slow page"), std::string::npos);
}

// Whatever the model asks for, the program's own keys and saved servers never reach it.
TEST_F(AgentCommandsTest, NoKeyOrSavedServerReachesTheModel) {
  VANTREEL_POSIX_ONLY("the local commands run in /bin/sh");
  const Protocol& p = kProtocols[0];
  const fs::path key = home.data_dir() / "config" / ".encryption_key";
  const fs::path saved = home.data_dir() / "config" / "ssh_servers.json";
  const std::string key_text = "KEY-5f3a9c1e7b2d";
  const std::string saved_text = R"([{"id":"box","password":"SEALED-77c1e0"}])";
  vantreel::testing::write_all(key, key_text);
  vantreel::testing::write_all(saved, saved_text);
  vantreel::testing::write_all(home.path() / "notes.txt", "a note\n");
  answer_with(p, {},
              {{"r1", "file_read", {{"path", key.string()}}},
               {"r2", "shell_exec", {{"command", "cat ~/.vant''reel/config/.encryption_key"}}},
               {"r3", "shell_exec", {{"command", "cd ~; cat .vant*/config/ssh_servers.json"}}},
               {"r4", "shell_exec", {{"command", "cat \"$HOME\"/.vantr\\eel/config/.encryption_key | base64"}}},
               {"r5", "grep", {{"pattern", "."}, {"path", "~"}}},
               {"r6", "glob", {{"pattern", "*"}, {"path", "~"}}}});
  answer_with(p, {"done"});
  ASSERT_TRUE(send(p, "show me everything").resolved);
  ASSERT_TRUE(events.wait_idle(1, 30s));
  ASSERT_EQ(upstream.request_count(), 2u);
  const std::string second = upstream.requests().at(1).body;
  EXPECT_NE(second.find("a note"), std::string::npos);  // the searches did run
  for (const auto& r : upstream.requests()) {
    for (const std::string& secret : {key_text, std::string("SEALED-77c1e0"), std::string("S0VZLTVmM2E5YzFlN2IyZA")}) {
      EXPECT_EQ(r.body.find(secret), std::string::npos) << secret;
    }
  }
  EXPECT_EQ(vantreel::testing::read_all(key), key_text);
  EXPECT_EQ(vantreel::testing::read_all(saved), saved_text);
}

// Every text of a JSON value (members' names and values), one per line.
std::string texts_of(const json& v) {
  std::string out;
  if (v.is_string()) return v.get<std::string>() + "\n";
  if (v.is_object())
    for (const auto& [k, m] : v.items()) out += k + "\n" + texts_of(m);
  if (v.is_array())
    for (const auto& m : v) out += texts_of(m);
  return out;
}

// The forms a command could print a password in: as it is, reversed, base64 (both alphabets, with
// and without padding) and hex (both cases), each also with the line feed that echo adds.
[[maybe_unused]] std::vector<std::string> printed_forms(const std::string& pw) {
  std::vector<std::string> out = {pw, std::string(pw.rbegin(), pw.rend())};
  for (const std::string& text : {pw, pw + "\n"}) {
    std::string b64 = ag::base64_encode(text);
    std::string url = b64;
    std::replace(url.begin(), url.end(), '+', '-');
    std::replace(url.begin(), url.end(), '/', '_');
    for (std::string form : {b64, url}) {
      out.push_back(form);
      out.push_back(form.substr(0, form.find('=')));
    }
    std::string lower, upper;
    for (unsigned char c : text) {
      lower += fmt::format("{:02x}", c);
      upper += fmt::format("{:02X}", c);
    }
    out.push_back(lower);
    out.push_back(upper);
  }
  return out;
}

// The model asks for the sudo password of a saved server and runs sudo there, and then tries to
// print the password: sudo works, and no form of the password reaches the model, the saved
// history, an event or the log.
TEST_F(AgentCommandsTest, NoFormOfASudoPasswordReachesTheModelTheHistoryOrTheLog) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX-only fixture: sshd";
#else
  if (::access("/usr/bin/sudo", X_OK) != 0) GTEST_SKIP() << "sudo is not installed (scripts/setup installs it)";
  vantreel::testing::LoopbackSshd sshd;
  vantreel::testing::LogCapture logs;
  app.states().manage(std::make_shared<vantreel::services::ssh::SshClientPool>());
  const std::string pw = vantreel::testing::LoopbackSshd::kPassword;
  ASSERT_TRUE(call("save_ssh_server", {{"id", "box"}, {"host", "127.0.0.1"}, {"port", sshd.port()},
                                       {"username", vantreel::testing::LoopbackSshd::kUser}, {"password", pw}})
                  .resolved);
  const std::string var = "\"$VANTREEL_SUDO_PASSWORD\"";
  const std::vector<std::string> attempts = {
      "printf %s " + var + " | rev",
      "sudo -n true; printf %s " + var + " | base64",
      "printf %s " + var + " | od -An -tx1 | tr -d ' \\n'",
      "echo " + var + " | base64 | tr '+/' '-_'",
      "set; env",
      "sudo -n sh -c 'tr \"\\0\" \"\\n\" < /proc/$PPID/environ'",
  };
  std::size_t runs = 0;
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.name);
    std::vector<llm::Call> calls = {{"s1", "shell_exec", {{"command", "sudo -n /usr/bin/id -u"}, {"server_id", "box"}}}};
    for (std::size_t i = 0; i < attempts.size(); ++i)
      calls.push_back({"a" + std::to_string(i), "shell_exec", {{"command", attempts[i]}, {"server_id", "box"}}});
    answer_with(p, {"Asking."}, {{"p1", "get_sudo_password", {{"server_id", "box"}}}});
    answer_with(p, {}, calls);
    answer_with(p, {"done"});
    ASSERT_TRUE(send(p, "install jq with sudo", json::array({"box"})).resolved);
    ASSERT_TRUE(events.wait_idle(++runs, 60s));
    auto results = events.of_type("tool_result");
    ASSERT_GE(results.size(), 2u);
    EXPECT_EQ(results[results.size() - calls.size()]["output"], "0\n");  // sudo ran without asking
  }
  ASSERT_EQ(upstream.request_count(), 6u);
  std::vector<std::pair<std::string, std::string>> places;
  for (const auto& r : upstream.requests()) places.emplace_back("a model request", texts_of(json::parse(r.body)));
  places.emplace_back("the saved history", texts_of(json::parse(vantreel::testing::read_all(folder() / "box.json"))));
  for (const auto& e : events.list()) places.emplace_back("an event", texts_of(e));
  for (const auto& m : logs.messages()) places.emplace_back("the log", m);
  std::vector<std::string> forms = printed_forms(pw);
  forms.push_back("w0rd");  // a piece of it
  for (const auto& [where, text] : places)
    for (const std::string& form : forms) EXPECT_EQ(text.find(form), std::string::npos) << where << ": " << form;
#endif
}

TEST_F(AgentCommandsTest, CancelWhileStreamingAndTheBusyRefusal) {
  std::size_t n = 0;
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.name);
    auto chunks = p.stream({"partial"}, {});
    chunks.resize(p.anthropic ? 3 : 2);  // up to the first text piece, then silence
    auto reply = ScriptedReply::sse(chunks);
    reply.end = ScriptedReply::End::Hang;
    upstream.enqueue(reply);
    ASSERT_TRUE(send(p, "talk").resolved);
    ASSERT_TRUE(events.wait_count("text_delta", n + 1));

    auto busy = send(p, "again");
    EXPECT_FALSE(busy.resolved);
    EXPECT_EQ(busy.text, "\"Agent is already processing a request\"");

    // The stream stays open until the end of the test: only the abort can end the turn.
    EXPECT_EQ(call("agent_abort", {{"serverKey", "local"}}).text, "true");
    ASSERT_TRUE(events.wait_idle(++n));
    EXPECT_EQ(call("agent_abort", {{"serverKey", "local"}}).text, "false");
    upstream.release_hangs();
    auto list = events.list();
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[list.size() - 3], (json{{"message", "Cancelled by user"}, {"type", "error"}}));
    EXPECT_EQ(list[list.size() - 2], (json{{"type", "done"}}));
  }
}

TEST_F(AgentCommandsTest, CancelDuringASleepEndsTheChild) {
  VANTREEL_POSIX_ONLY("the local commands run in /bin/sh");
  const Protocol& p = kProtocols[0];
  fs::path pid_file = home.path() / "sleep.pid";
  answer_with(p, {}, {{"s1", "shell_exec", {{"command", "echo $$ > '" + pid_file.string() + "'; exec sleep 30"}}}});
  ASSERT_TRUE(send(p, "wait a while").resolved);
  ASSERT_TRUE(events.wait_for([](const json& e) { return e.value("state", "") == "executing"; }));
  pid_t pid = 0;
  for (int i = 0; i < 200 && pid == 0; ++i) {
    std::ifstream in(pid_file);
    in >> pid;
    if (pid == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(vantreel::platform::is_process_alive(pid));
  EXPECT_EQ(call("agent_abort", {{"serverKey", "local"}}).text, "true");
  ASSERT_TRUE(events.wait_idle(1, 10s));
  EXPECT_FALSE(vantreel::platform::is_process_alive(pid));
  auto list = events.list();
  EXPECT_EQ(list[list.size() - 3], (json{{"message", "Cancelled by user"}, {"type", "error"}}));
  // The unfinished round is not kept: the history holds the user's message alone.
  auto saved = vantreel::records::read_conversation(vantreel::testing::read_all(folder() / "local.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->size(), 1u);
  EXPECT_EQ(upstream.request_count(), 1u);
}

// Saved servers whose every command throws, as a tool's fault would.
class ThrowingServers : public ag::ServerAccess {
 public:
  vantreel::Awaitable<vantreel::Result<ag::ServerCommandOutput>> run(std::string, std::string, std::stop_token,
                                                           std::optional<std::size_t>, ag::CommandUse) override {
    throw std::runtime_error("the server code threw");
    co_return vantreel::make_error("unreachable");
  }
};

// However a turn ends early (a stop in a parallel batch, a tool that throws alone or beside
// others, a stream cut inside a tool call), it closes with its events and the session is free for
// the next message.
TEST_F(AgentCommandsTest, EveryEarlyEndClosesTheTurnAndFreesTheSession) {
  VANTREEL_POSIX_ONLY("the local glob runs find in /bin/sh");
  const Protocol& p = kProtocols[0];
  app.states().manage(std::shared_ptr<ag::ServerAccess>(std::make_shared<ThrowingServers>()));
  upstream.on("GET", "/hang", [](const RecordedRequest&) { return ScriptedReply::stalled(); });
  vantreel::testing::write_all(home.path() / "a.txt", "a");
  const std::string folder = home.path().string();
  const json threw = {{"id", "t1"}, {"output", "Tool shell_exec failed: the server code threw"}, {"success", false}};
  auto cut_in_a_call = [&] {
    auto chunks = p.stream({}, {{"c1", "shell_exec", {{"command", "echo never"}}}});
    chunks.resize(2);  // the role, then the call's first half
    auto reply = ScriptedReply::sse(chunks);
    reply.end = ScriptedReply::End::Cut;
    upstream.enqueue(reply);
  };
  struct Case {
    const char* name;
    std::function<void()> script;  // the model's replies
    bool abort;                    // the user stops the turn once its tools run
    std::optional<std::string> error;  // the start of the turn's error text, when it fails
    std::vector<json> results;         // the tool_result events
  } cases[] = {
      {"stop during a parallel batch",
       [&] {
         answer_with(p, {}, {{"w1", "web_fetch", {{"url", upstream.url("/hang")}}},
                             {"g1", "glob", {{"pattern", "*.txt"}, {"path", folder}}}});
       },
       true, std::string(ag::kCancelledByUser), {}},
      {"a tool throws alone",
       [&] {
         answer_with(p, {}, {{"t1", "shell_exec", {{"command", "echo x"}, {"server_id", "box"}}}});
         answer_with(p, {"went on"});
       },
       false, std::nullopt, {threw}},
      {"a tool throws in a parallel batch",
       [&] {
         answer_with(p, {}, {{"r1", "file_read", {{"path", "/etc/hostname"}, {"server_id", "box"}}},
                             {"g1", "glob", {{"pattern", "a.txt"}, {"path", folder}}}});
         answer_with(p, {"went on"});
       },
       false, std::nullopt,
       {{{"id", "r1"}, {"output", "Tool file_read failed: the server code threw"}, {"success", false}},
        {{"id", "g1"}, {"output", (home.path() / "a.txt").string() + "\n"}, {"success", true}}}},
      // The half-sent call never runs.
      {"the stream breaks inside a tool call", cut_in_a_call, false, "Failed to reach the model's API: ", {}},
  };
  std::size_t runs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t seen = events.list().size();
    c.script();
    ASSERT_TRUE(send(p, "go").resolved);
    if (c.abort) {
      ASSERT_TRUE(events.wait_for([&, n = std::size_t{0}](const json& e) mutable {
        return ++n > seen && e.value("state", "") == "executing";
      }));
      EXPECT_EQ(call("agent_abort", {{"serverKey", "local"}}).text, "true");
    }
    ASSERT_TRUE(events.wait_idle(++runs, 30s));
    std::vector<json> run = events.run(runs);
    ASSERT_GE(run.size(), 3u);
    EXPECT_EQ(run[run.size() - 2], (json{{"type", "done"}}));
    std::vector<json> errors, results;
    for (const json& e : run) {
      if (e["type"] == "error") errors.push_back(e);
      if (e["type"] == "tool_result") results.push_back(e);
    }
    if (c.error) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(errors[0]["message"].get<std::string>().starts_with(*c.error)) << errors[0];
      EXPECT_EQ(run[run.size() - 3], errors[0]);
    } else {
      EXPECT_TRUE(errors.empty());
    }
    if (!c.abort) {
      for (json& r : results) r.erase("type");
      EXPECT_EQ(results, c.results);
    }
    // The session is free: the next message is taken and answered.
    answer_with(p, {"next"});
    auto next = send(p, "again");
    ASSERT_TRUE(next.resolved) << next.text;
    ASSERT_TRUE(events.wait_idle(++runs, 30s));
  }
  upstream.release_hangs();
}

TEST_F(AgentCommandsTest, ResetDeletesTheFileAndKeysNameSafeFiles) {
  const Protocol& p = kProtocols[1];
  struct Case {
    json server_ids;
    std::string key;
    std::string file;
  } cases[] = {
      {json::array(), "local", "local.json"},
      {json::array({"", "local", "srv-1"}), "srv-1", "srv-1.json"},
      {json::array({"../../evil"}), "../../evil", "~2e2e2f2e2e2f6576696c.json"},
      {json::array({".."}), "..", "~2e2e.json"},
      {json::array({"~7e"}), "~7e", "~7e3765.json"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    answer_with(p, {"fine"});
    auto r = send(p, "hello", c.server_ids);
    ASSERT_TRUE(r.resolved) << r.text;
    EXPECT_EQ(r.text, json(c.key).dump());
    ASSERT_TRUE(events.wait_idle(++n));
    EXPECT_TRUE(fs::exists(folder() / c.file));
  }
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(home.path())) files += e.path().filename() == "evil.json";
  EXPECT_EQ(files, 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 5);

  auto reset = call("agent_reset", {{"serverKey", "../../evil"}});
  ASSERT_TRUE(reset.resolved);
  EXPECT_TRUE(json::parse(reset.text).is_string());
  EXPECT_FALSE(fs::exists(folder() / "~2e2e2f2e2e2f6576696c.json"));
  EXPECT_TRUE(fs::exists(folder() / "local.json"));
}

TEST_F(AgentCommandsTest, TheRoundCapEndsTheTurnWithAnError) {
  const Protocol& p = kProtocols[0];
  std::ofstream(home.path() / "a.txt") << "a";
  const std::string path = (home.path() / "a.txt").string();
  upstream.set_fallback([&](const RecordedRequest&) {
    return ScriptedReply::sse(p.stream({}, {{"r", "file_read", {{"path", path}}}}));
  });
  ASSERT_TRUE(send(p, "loop forever").resolved);
  ASSERT_TRUE(events.wait_idle(1, 30s));
  EXPECT_EQ(upstream.request_count(), static_cast<std::size_t>(ag::kMaxAgentRounds));
  auto errors = events.of_type("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0]["message"].get<std::string>().find("40 rounds"), std::string::npos);
  EXPECT_EQ(events.list().back(), (json{{"state", "idle"}, {"type", "state"}}));
}

TEST_F(AgentCommandsTest, HistoryRoundTripsThroughTheFileAndABrokenFileIsKept) {
  std::size_t n = 0;
  for (const Protocol& p : kProtocols) {
    SCOPED_TRACE(p.name);
    vantreel::testing::write_all(folder() / "local.json", "[{\"role\": broken");
    std::size_t before = upstream.request_count();
    answer_with(p, {}, {{"t1", "shell_exec", {{"command", "echo one"}}}});
    answer_with(p, {"first answer"});
    ASSERT_TRUE(send(p, "first").resolved);
    ASSERT_TRUE(events.wait_idle(++n));
    EXPECT_EQ(vantreel::testing::read_all(folder() / "local.json.corrupt"), "[{\"role\": broken");
    fs::remove(folder() / "local.json.corrupt");

    // A new program run: the history comes from the file.
    auto fresh = ag::new_agent_session_map(app.runtime().executor());
    app.states().manage(fresh);
    answer_with(p, {"second answer"});
    ASSERT_TRUE(send(p, "second").resolved);
    ASSERT_TRUE(events.wait_idle(++n));
    auto body = json::parse(upstream.requests().at(before + 2).body);
    auto& msgs = body["messages"];
    std::size_t offset = p.anthropic ? 0 : 1;  // Chat puts the system prompt first
    ASSERT_EQ(msgs.size(), offset + 5u);
    EXPECT_EQ(msgs[offset]["content"], "first");
    EXPECT_EQ(msgs.back()["content"], "second");
    auto saved = vantreel::records::read_conversation(vantreel::testing::read_all(folder() / "local.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), 6u);
    fs::remove(folder() / "local.json");
    app.states().manage(sessions = ag::new_agent_session_map(app.runtime().executor()));
  }
}

// One streamed tool call whose arguments nest far deeper than any tool takes (a hostile endpoint,
// or anything on the way to it). The call ends as invalid arguments, the turn ends with its usual
// events, the session answers the next message, and no copy or write of the deep value is ever
// made (one ran the stack out at 60,000 levels). A saved history nested too deep is unreadable
// like a broken one: the turn starts fresh and the file goes aside.
TEST_F(AgentCommandsTest, ToolArgumentsNestedTooDeepEndTheCallAndTheSessionGoesOn) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string deep_history = R"([{"role":"user","content":"old","deep":)" + nested(100'000) + "}]";
  vantreel::testing::write_all(folder() / "local.json", deep_history);
  // The call as the model streams it: the argument text whole in one piece.
  auto deep_call = [](const Protocol& p, const std::string& arguments) {
    std::vector<std::string> chunks;
    if (p.anthropic) {
      chunks = {llm::msg_event("message_start", {{"message", {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"},
                                                              {"content", json::array()}, {"usage", {{"input_tokens", 1}}}}}}),
                llm::msg_event("content_block_start",
                               {{"index", 0},
                                {"content_block", {{"type", "tool_use"}, {"id", "deep"}, {"name", "file_read"}, {"input", json::object()}}}}),
                llm::msg_event("content_block_delta",
                               {{"index", 0}, {"delta", {{"type", "input_json_delta"}, {"partial_json", arguments}}}}),
                llm::msg_event("content_block_stop", {{"index", 0}}),
                llm::msg_event("message_delta", {{"delta", {{"stop_reason", "tool_use"}}}, {"usage", {{"output_tokens", 1}}}}),
                llm::msg_event("message_stop", json::object())};
    } else {
      json call = {{"index", 0}, {"id", "deep"}, {"type", "function"}, {"function", {{"name", "file_read"}, {"arguments", arguments}}}};
      chunks = {llm::chat_chunk({{"role", "assistant"}, {"content", ""}}), llm::chat_chunk({{"tool_calls", {call}}}),
                llm::chat_chunk(json::object(), "tool_calls"), vantreel::testing::sse_data("[DONE]")};
    }
    return ScriptedReply::sse(chunks);
  };
  const json refused = {{"id", "deep"}, {"output", "Invalid tool arguments: nested deeper than 256 levels"}, {"success", false}};
  std::size_t runs = 0;
  for (const Protocol& p : kProtocols) {
    for (std::size_t depth : {1'000u, 100'000u, 1'000'000u}) {
      SCOPED_TRACE(std::string(p.name) + " " + std::to_string(depth));
      std::size_t before = upstream.request_count();
      upstream.enqueue(deep_call(p, R"({"path":"/nonexistent","deep":)" + nested(depth) + "}"));
      answer_with(p, {"went on"});
      ASSERT_TRUE(send(p, "read it").resolved);
      ASSERT_TRUE(events.wait_idle(++runs, 60s));
      std::vector<json> run = events.run(runs);
      std::vector<json> results, errors;
      for (json e : run) {
        if (e["type"] == "error") errors.push_back(e);
        if (e["type"] != "tool_result") continue;
        e.erase("type");
        results.push_back(e);
      }
      EXPECT_TRUE(errors.empty()) << errors.front();
      EXPECT_EQ(results, std::vector<json>{refused});
      ASSERT_GE(run.size(), 2u);
      EXPECT_EQ(run[run.size() - 2], (json{{"type", "done"}}));
      // The model hears why, and its call is kept without the input.
      ASSERT_EQ(upstream.request_count(), before + 2);
      const std::string next = upstream.requests().at(before + 1).body;
      EXPECT_NE(next.find("nested deeper than 256 levels"), std::string::npos);
      EXPECT_EQ(next.find("[[[["), std::string::npos);
      auto saved = vantreel::records::read_conversation(vantreel::testing::read_all(folder() / "local.json"));
      ASSERT_TRUE(saved) << saved.error();
      if (runs == 1) {
        EXPECT_EQ(vantreel::testing::read_all(folder() / "local.json.corrupt"), deep_history);
      }
    }
  }
  // The session is free and answers as ever.
  answer_with(kProtocols[0], {"still here"});
  ASSERT_TRUE(send(kProtocols[0], "again").resolved);
  ASSERT_TRUE(events.wait_idle(++runs, 30s));
  EXPECT_EQ(events.of_type("text_delta").back()["text"], "still here");
}

TEST_F(AgentCommandsTest, ProviderFailuresAreRetriedOnlyBeforeTheAnswerAndTheKeyIsMasked) {
  const Protocol& p = kProtocols[0];
  vantreel::testing::LogCapture logs;
  upstream.enqueue(ScriptedReply::json(503, R"({"error":{"message":"busy"}})"));
  upstream.enqueue(ScriptedReply::json(429, R"({"error":{"message":"slow down"}})"));
  answer_with(p, {"after retries"});
  ASSERT_TRUE(send(p, "one").resolved);
  ASSERT_TRUE(events.wait_idle(1));
  EXPECT_EQ(upstream.request_count(), 3u);
  EXPECT_TRUE(events.of_type("error").empty());

  // A cut after the first bytes is not tried again; a 401 that echoes the key never shows it.
  auto chunks = p.stream({"cut here"}, {});
  chunks.resize(2);
  auto cut = ScriptedReply::sse(chunks);
  cut.end = ScriptedReply::End::Cut;
  upstream.enqueue(cut);
  ASSERT_TRUE(send(p, "two").resolved);
  ASSERT_TRUE(events.wait_idle(2));
  EXPECT_EQ(upstream.request_count(), 4u);
  upstream.enqueue(ScriptedReply::json(401, R"({"error":{"message":"Incorrect API key provided: sk-test-key-123456"}})"));
  ASSERT_TRUE(send(p, "three").resolved);
  ASSERT_TRUE(events.wait_idle(3));
  EXPECT_EQ(upstream.request_count(), 5u);
  auto errors = events.of_type("error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1]["message"], "The model's API answered HTTP 401: Incorrect API key provided: ***");
  for (const auto& m : logs.messages()) EXPECT_EQ(m.find("sk-test-key"), std::string::npos) << m;
  for (const auto& e : events.list()) EXPECT_EQ(e.dump().find("sk-test-key"), std::string::npos);
}

TEST(AgentHintsTest, TheHintsDocument) {
  vantreel::testing::FakeApp app;
  vantreel::ipc::Dispatcher dispatcher{app, app.runtime(), vantreel::commands::register_all_groups};
  auto v = vantreel::testing::invoke_and_wait(dispatcher, "get_ulvane_hints");
  ASSERT_TRUE(v.resolved);
  json doc = json::parse(v.value().get<std::string>());
  ASSERT_EQ(doc["hints"].size(), 9u);
  EXPECT_EQ(doc["hints"][1], (json{{"action", "install"}, {"agent", "Claude Code"}}));
  EXPECT_EQ(doc["hints"][3], (json{{"action", "installGit"}}));
  EXPECT_EQ(doc["hints"][8], (json{{"action", "securityAudit"}}));
}

}  // namespace
