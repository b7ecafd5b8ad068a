// Claude Code as a real client: its recorded Messages requests, with tools, a system prompt and a
// tool round, go through the request conversion, and nothing the model needs is lost.
#include "services/local_llm/anthropic_conversion.hpp"

#include "support/closed_port.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/process.hpp"
#include "support/posix_only.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace vantreel::services::local_llm {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedReply;
using testing::sse_event;

std::string event(const char* type, Json data) {
  data["type"] = type;
  return sse_event(type, data.dump());
}

// One streamed answer: a Bash call when `tool`, else a short text.
ScriptedReply streamed_answer(bool tool) {
  Json message = {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"model", "claude-sonnet-4-5"},
                  {"content", Json::array()}, {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                  {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}};
  std::vector<std::string> chunks{event("message_start", {{"message", message}})};
  if (tool) {
    chunks.push_back(event("content_block_start", {{"index", 0}, {"content_block", {{"type", "tool_use"}, {"id", "toolu_01"}, {"name", "Bash"}, {"input", Json::object()}}}}));
    chunks.push_back(event("content_block_delta", {{"index", 0}, {"delta", {{"type", "input_json_delta"}, {"partial_json", R"({"command":"echo peer-ok","description":"Print a word"})"}}}}));
  } else {
    chunks.push_back(event("content_block_start", {{"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}}));
    chunks.push_back(event("content_block_delta", {{"index", 0}, {"delta", {{"type", "text_delta"}, {"text", "done"}}}}));
  }
  chunks.push_back(event("content_block_stop", {{"index", 0}}));
  chunks.push_back(event("message_delta", {{"delta", {{"stop_reason", tool ? "tool_use" : "end_turn"}, {"stop_sequence", nullptr}}}, {"usage", {{"output_tokens", 5}}}}));
  chunks.push_back(event("message_stop", Json::object()));
  return ScriptedReply::sse(chunks).with_header("Content-Type", "text/event-stream");
}

bool has_tool_result(const Json& body) {
  for (const auto& m : body.value("messages", Json::array()))
    if (m.contains("content") && m["content"].is_array())
      for (const auto& b : m["content"])
        if (b.value("type", "") == "tool_result") return true;
  return false;
}

std::string system_text(const Json& body) {
  if (!body.contains("system")) return {};
  if (body["system"].is_string()) return body["system"];
  std::string out;
  for (const auto& b : body["system"])
    if (b.contains("text") && b["text"].is_string()) out += b["text"].get<std::string>();
  return out;
}

TEST(ClaudeCodePeer, ToolsSystemAndToolResultsSurviveTheConversion) {
  VANTREEL_POSIX_ONLY("the node peers");
  fs::path claude = fs::path(VANTREEL_PEERS_BIN) / "claude";
  if (!fs::exists(claude)) GTEST_SKIP() << "run scripts/setup for the pinned Claude Code";
  testing::TempHome home;
  testing::ScriptedHttpServer upstream;
  upstream.set_fallback([](const testing::RecordedRequest& req) {
    if (req.path() != "/v1/messages") return ScriptedReply::json(404, R"({"type":"error","error":{"type":"not_found_error","message":"no"}})");
    Json body = Json::parse(req.body, nullptr, false);
    bool main_loop = body.is_object() && body.contains("tools") && !body["tools"].empty();
    return streamed_answer(main_loop && !has_tool_result(body));
  });

  std::string proxy = testing::closed_loopback_url();
  platform::SpawnOptions o;
  o.program = claude.string();
  o.args = {"-p", "Run echo peer-ok with the Bash tool, then say done.", "--output-format", "json",
            "--model", "claude-sonnet-4-5", "--allowedTools", "Bash"};
  o.cwd = home.path();
  o.env = {{"HOME", home.path().string()},
           {"ANTHROPIC_BASE_URL", upstream.base_url()},
           {"ANTHROPIC_API_KEY", "sk-ant-test"},
           {"HTTP_PROXY", proxy}, {"HTTPS_PROXY", proxy}, {"http_proxy", proxy}, {"https_proxy", proxy},
           {"NO_PROXY", "127.0.0.1,localhost"}, {"no_proxy", "127.0.0.1,localhost"},
           {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}, {"DISABLE_AUTOUPDATER", "1"},
           {"DISABLE_TELEMETRY", "1"}, {"DISABLE_ERROR_REPORTING", "1"}};
  platform::RunLimits limits;
  limits.timeout = std::chrono::seconds(120);
  auto out = platform::run_process(o, limits);
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_FALSE(out->timed_out) << out->stdout_data << out->stderr_data;

  // The request that carries the tool round.
  std::optional<Json> round;
  for (const auto& req : upstream.requests()) {
    Json body = Json::parse(req.body, nullptr, false);
    if (req.path() == "/v1/messages" && body.is_object() && has_tool_result(body)) round = body;
  }
  ASSERT_TRUE(round) << "Claude Code sent no tool result; exit " << out->status.code_or_signal() << "\n"
                     << out->stdout_data << out->stderr_data;

  Json chat = anthropic_to_openai_request(*round);
  // Every tool, by name and schema, in order.
  ASSERT_GE((*round)["tools"].size(), 5u);
  ASSERT_EQ(chat["tools"].size(), (*round)["tools"].size());
  for (std::size_t i = 0; i < chat["tools"].size(); ++i) {
    EXPECT_EQ(chat["tools"][i]["function"]["name"], (*round)["tools"][i]["name"]);
    EXPECT_EQ(chat["tools"][i]["function"]["parameters"], (*round)["tools"][i]["input_schema"]);
  }
  // The whole system text, first.
  std::string system = system_text(*round);
  ASSERT_FALSE(system.empty());
  EXPECT_EQ(chat["messages"][0], Json({{"role", "system"}, {"content", system}}));
  // Every tool result, after the call it answers, with its text.
  std::set<std::string> called;
  std::size_t results = 0;
  for (const auto& m : chat["messages"]) {
    if (m.contains("tool_calls"))
      for (const auto& c : m["tool_calls"]) called.insert(c["id"].get<std::string>());
    if (m["role"] == "tool") {
      ++results;
      EXPECT_TRUE(called.count(m["tool_call_id"].get<std::string>())) << m.dump();
      EXPECT_NE(m["content"].get<std::string>().find("peer-ok"), std::string::npos) << m.dump();
    }
  }
  EXPECT_EQ(results, 1u);
  EXPECT_TRUE(called.count("toolu_01"));
  // The user's own words are still there.
  bool prompt_seen = false;
  for (const auto& m : chat["messages"])
    if (m["role"] == "user" && m.contains("content") && m["content"].is_string() &&
        m["content"].get<std::string>().find("Run echo peer-ok") != std::string::npos)
      prompt_seen = true;
  EXPECT_TRUE(prompt_seen) << chat["messages"].dump();
}

}  // namespace
}  // namespace vantreel::services::local_llm
