#include "support/offline_peer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/closed_port.hpp"
#include "support/scripted_http_server.hpp"

namespace vantreel::testing {

namespace fs = std::filesystem;

platform::ProcessOutput run_offline_peer(const TempHome& home, const fs::path& program, std::vector<std::string> args,
                                         std::chrono::milliseconds limit,
                                         std::vector<std::pair<std::string, std::string>> extra_env) {
  EXPECT_TRUE(fs::exists(program)) << program << " is missing: run scripts/setup";
  const fs::path work = home.path() / "work";
  fs::create_directories(work);
  const std::string nowhere = closed_loopback_url();
  platform::SpawnOptions options;
  options.program = program.string();
  options.args = std::move(args);
  options.cwd = work;
  options.env = {{"HOME", home.path().string()},
                 {"CODEX_HOME", (home.path() / ".codex").string()},
                 {"XDG_STATE_HOME", (home.path() / ".local/state").string()},
                 {"PI_OFFLINE", "1"},
                 {"HTTPS_PROXY", nowhere}, {"HTTP_PROXY", nowhere}, {"ALL_PROXY", nowhere},
                 {"https_proxy", nowhere}, {"http_proxy", nowhere}, {"all_proxy", nowhere},
                 {"NO_PROXY", "127.0.0.1,localhost"}, {"no_proxy", "127.0.0.1,localhost"}};
  for (auto& e : extra_env) options.env.push_back(std::move(e));
  options.env_remove = {"OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_MODEL", "CODEX_API_KEY", "ANTHROPIC_API_KEY",
                        "GEMINI_API_KEY"};
  auto child = platform::Child::spawn(options);
  EXPECT_TRUE(child) << child.error();
  if (!child) return {};
  platform::RunLimits limits;
  limits.timeout = limit;
  auto output = child->communicate({}, limits);
  EXPECT_TRUE(output) << output.error();
  return output ? *output : platform::ProcessOutput{};
}

// A Chat Completions answer that says `text`, streamed or whole as the request asks.
ScriptedReply chat_completions_reply(const RecordedRequest& req, const std::string& text) {
  const auto body = nlohmann::json::parse(req.body, nullptr, false);
  const std::string model = body.is_object() ? body.value("model", "") : "";
  nlohmann::json chunk = {{"id", "chatcmpl-1"},
                          {"object", "chat.completion.chunk"},
                          {"created", 1},
                          {"model", model},
                          {"choices", {{{"index", 0}, {"delta", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", nullptr}}}}};
  if (body.is_object() && body.value("stream", false)) {
    std::vector<std::string> events = {sse_data(chunk.dump())};
    chunk["choices"][0]["delta"] = nlohmann::json::object();
    chunk["choices"][0]["finish_reason"] = "stop";
    chunk["usage"] = {{"prompt_tokens", 3}, {"completion_tokens", 2}, {"total_tokens", 5}};
    events.push_back(sse_data(chunk.dump()));
    events.push_back(sse_data("[DONE]"));
    return ScriptedReply::sse(std::move(events));
  }
  nlohmann::json whole = {{"id", "chatcmpl-1"},
                          {"object", "chat.completion"},
                          {"created", 1},
                          {"model", model},
                          {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}},
                          {"usage", {{"prompt_tokens", 3}, {"completion_tokens", 2}, {"total_tokens", 5}}}};
  return ScriptedReply::json(200, whole.dump());
}


std::vector<std::string> responses_text_stream(std::string_view answer) {
  const std::string text(answer);
  return {
      sse_event("response.created",
                R"({"type":"response.created","response":{"id":"resp_1","object":"response","status":"in_progress","output":[]}})"),
      sse_event("response.output_item.added",
                R"({"type":"response.output_item.added","output_index":0,"item":{"type":"message","id":"msg_1","role":"assistant","status":"in_progress","content":[]}})"),
      sse_event("response.output_text.delta",
                R"({"type":"response.output_text.delta","item_id":"msg_1","output_index":0,"content_index":0,"delta":")" + text + R"("})"),
      sse_event("response.output_item.done",
                R"({"type":"response.output_item.done","output_index":0,"item":{"type":"message","id":"msg_1","role":"assistant","status":"completed","content":[{"type":"output_text","text":")" +
                    text + R"(","annotations":[]}]}})"),
      sse_event("response.completed",
                R"({"type":"response.completed","response":{"id":"resp_1","object":"response","status":"completed","output":[],"usage":{"input_tokens":3,"output_tokens":2,"total_tokens":5}}})"),
  };
}

}  // namespace vantreel::testing
