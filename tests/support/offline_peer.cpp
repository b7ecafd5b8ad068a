#include "support/offline_peer.hpp"

#include <gtest/gtest.h>

#include "support/closed_port.hpp"
#include "support/scripted_http_server.hpp"

namespace vantreel::testing {

namespace fs = std::filesystem;

platform::ProcessOutput run_offline_peer(const TempHome& home, const fs::path& program, std::vector<std::string> args,
                                         std::chrono::milliseconds limit) {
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
                 {"PI_OFFLINE", "1"},
                 {"HTTPS_PROXY", nowhere}, {"HTTP_PROXY", nowhere}, {"ALL_PROXY", nowhere},
                 {"https_proxy", nowhere}, {"http_proxy", nowhere}, {"all_proxy", nowhere},
                 {"NO_PROXY", "127.0.0.1,localhost"}, {"no_proxy", "127.0.0.1,localhost"}};
  options.env_remove = {"OPENAI_API_KEY", "OPENAI_BASE_URL", "CODEX_API_KEY", "ANTHROPIC_API_KEY", "GEMINI_API_KEY"};
  auto child = platform::Child::spawn(options);
  EXPECT_TRUE(child) << child.error();
  if (!child) return {};
  platform::RunLimits limits;
  limits.timeout = limit;
  auto output = child->communicate({}, limits);
  EXPECT_TRUE(output) << output.error();
  return output ? *output : platform::ProcessOutput{};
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
