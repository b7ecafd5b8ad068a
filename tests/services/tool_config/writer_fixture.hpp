#pragma once
// What the tool-writer tests share: a ModelInfo builder, file modes, and running a real outside
// CLI against a scripted loopback Chat Completions upstream with every other connection sent to
// a closed loopback port, so nothing leaves the machine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/model_info.hpp"
#include "support/closed_port.hpp"
#include "support/scripted_http_server.hpp"
#include "support/temp_home.hpp"
#include "utils/platform/process.hpp"

namespace vantreel::testing {

inline records::ModelInfo model_info(std::optional<std::string> id, std::optional<std::string> name,
                                     std::optional<std::string> url, std::optional<std::string> key,
                                     std::optional<std::string> protocol = std::nullopt) {
  records::ModelInfo m;
  m.model = std::move(id);
  m.name = std::move(name);
  m.base_url = std::move(url);
  m.api_key = std::move(key);
  m.protocol = std::move(protocol);
  return m;
}

inline unsigned file_mode(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

inline nlohmann::json read_json(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return nlohmann::json::parse(in);
}

// A Chat Completions answer that says `text`, streamed or whole as the request asks.
inline ScriptedReply chat_reply(const RecordedRequest& req, const std::string& text) {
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

// Runs a pinned CLI from tests/peers in a work folder of the temporary home.
inline platform::ProcessOutput run_peer_cli(const TempHome& home, const std::string& bin,
                                            std::vector<std::string> args, std::chrono::milliseconds limit,
                                            std::vector<std::pair<std::string, std::string>> extra_env = {}) {
  const std::filesystem::path program = std::filesystem::path(VANTREEL_PEERS_BIN) / bin;
  EXPECT_TRUE(std::filesystem::exists(program)) << program << " is missing: run scripts/setup";
  const std::filesystem::path work = home.path() / "work";
  std::filesystem::create_directories(work);
  const std::string nowhere = closed_loopback_url();
  platform::SpawnOptions options;
  options.program = program.string();
  options.args = std::move(args);
  options.cwd = work;
  options.env = {{"HOME", home.path().string()},
                 {"XDG_STATE_HOME", (home.path() / ".local/state").string()},
                 {"HTTPS_PROXY", nowhere}, {"HTTP_PROXY", nowhere}, {"ALL_PROXY", nowhere},
                 {"https_proxy", nowhere}, {"http_proxy", nowhere}, {"all_proxy", nowhere},
                 {"NO_PROXY", "127.0.0.1,localhost"}, {"no_proxy", "127.0.0.1,localhost"}};
  for (auto& e : extra_env) options.env.push_back(std::move(e));
  options.env_remove = {"OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_MODEL", "ANTHROPIC_API_KEY", "GEMINI_API_KEY"};
  platform::RunLimits limits;
  limits.timeout = limit;
  auto output = platform::run_process(options, limits);
  EXPECT_TRUE(output) << output.error();
  return output ? *output : platform::ProcessOutput{};
}

}  // namespace vantreel::testing

namespace vantreel::records {
// Readable failures for the readers' answers.
inline void PrintTo(const ModelInfo& m, std::ostream* os) {
  auto field = [&](const char* name, const std::optional<std::string>& v) {
    *os << name << '=' << (v ? '"' + *v + '"' : std::string("unset")) << ' ';
  };
  field("model", m.model);
  field("name", m.name);
  field("baseUrl", m.base_url);
  field("apiKey", m.api_key);
  field("protocol", m.protocol);
}
}  // namespace vantreel::records
