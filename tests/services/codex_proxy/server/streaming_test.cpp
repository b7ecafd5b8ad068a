#include "services/codex_proxy/server/streaming.hpp"

#include "proxy_fixture.hpp"
#include "support/log_capture.hpp"

namespace vantreel::services::codex_proxy::server::test {
namespace {

using vantreel::testing::ScriptedReply;
using vantreel::testing::sse_data;
using namespace std::chrono_literals;

TEST(PassthroughLines, RewriteOnlyDataLinesWhoseModelDiffers) {
  const std::optional<std::string> model = "gpt-5.5";
  struct Case {
    const char* line;
    std::optional<std::string> model;
    const char* out;
  } cases[] = {
      {"data: {\"model\":\"m\",\"a\":1}\r\n", model, "data: {\"a\":1,\"model\":\"gpt-5.5\"}\n"},
      {"data:{\"response\":{\"model\":\"m\"}}", model, "data: {\"response\":{\"model\":\"gpt-5.5\"}}\n"},
      {"data: {\"model\":\"gpt-5.5\"}\r\n", model, "data: {\"model\":\"gpt-5.5\"}\r\n"},  // nothing to change
      {"data: {\"model\":null}\n", model, "data: {\"model\":null}\n"},
      {"data: {\"model\":\"m\"}\n", std::nullopt, "data: {\"model\":\"m\"}\n"},
      {"event: response.created\n", model, "event: response.created\n"},
      {"data: [DONE]\n", model, "data: [DONE]\n"},
      {"data: not json\n", model, "data: not json\n"},
      {"Data: {\"model\":\"m\"}\n", model, "Data: {\"model\":\"m\"}\n"},
      {"\n", model, "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(rewrite_passthrough_sse_line(c.line, c.model), c.out);
  }
  EXPECT_EQ(passthrough_failed_event("Upstream stream stalled (no data for 300s)", "upstream_stall"),
            "event: response.failed\ndata: {\"response\":{\"error\":{\"code\":\"upstream_stall\",\"message\":"
            "\"Upstream stream stalled (no data for 300s)\"}},\"type\":\"response.failed\"}\n\n");
}

using StreamingTest = ProxyFixture;

Json request() { return Json{{"model", "gpt-5.5"}, {"input", "hi"}}; }

TEST_F(StreamingTest, SilentUpstreamStallsWithKeepAlivesMeanwhile) {
  write_relay(relay());
  ScriptedReply silent = ScriptedReply::sse({sse_data(R"({"choices":[{"index":0,"delta":{"content":"a"}}]})")});
  silent.end = ScriptedReply::End::Hang;
  upstream.enqueue(silent);
  auto started = std::chrono::steady_clock::now();
  auto reply = post(request());
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(reply.complete);
  EXPECT_NE(reply.body.find(":\n\n"), std::string::npos);  // keep-alive comment during the silence
  auto failed = event_data(reply.body).back();
  EXPECT_EQ(failed["type"], "response.failed");
  EXPECT_EQ(failed["response"]["error"]["code"], "upstream_stall");
  EXPECT_EQ(failed["response"]["error"]["message"], "Upstream stream stalled (no data for 1s)");
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 5s);
  upstream.release_hangs();
}

TEST_F(StreamingTest, BrokenAndUndecodableUpstreamBodiesFailTheResponse) {
  write_relay(relay());
  struct Case {
    const char* name;
    ScriptedReply reply;
    const char* code;
  } cases[] = {
      {"cut before [DONE]",
       [] {
         ScriptedReply r = ScriptedReply::sse({sse_data(R"({"choices":[{"index":0,"delta":{"content":"a"}}]})")});
         r.end = ScriptedReply::End::Cut;
         return r;
       }(),
       "upstream_stream_error"},
      {"not UTF-8", ScriptedReply::sse({"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"\xff\"}}]}\n\n"}),
       "upstream_encoding_error"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    upstream.enqueue(c.reply);
    auto reply = post(request());
    ASSERT_TRUE(reply.complete);
    auto failed = event_data(reply.body).back();
    EXPECT_EQ(failed["type"], "response.failed");
    EXPECT_EQ(failed["response"]["error"]["code"], c.code);
  }
}

TEST_F(StreamingTest, UpstreamEndingWithoutDoneCompletesOnlyAfterAFinishReason) {
  write_relay(relay());
  upstream.enqueue(ScriptedReply::sse(
      {sse_data(R"({"choices":[{"index":0,"delta":{"content":"é"},"finish_reason":"stop"}]})")}));
  auto finished = post(request());
  EXPECT_EQ(event_types(finished.body).back(), "response.completed");
  EXPECT_NE(finished.body.find("\"delta\":\"é\""), std::string::npos);

  upstream.enqueue(ScriptedReply::sse({sse_data(R"({"choices":[{"index":0,"delta":{"content":"é"}}]})")}));
  auto cut = post(request());
  auto failed = event_data(cut.body).back();
  EXPECT_EQ(failed["type"], "response.failed");
  EXPECT_EQ(failed["response"]["error"]["code"], "upstream_stream_error");
}

TEST_F(StreamingTest, PassthroughStallSendsTheFailureBlockAfterTheLastLine) {
  write_relay(relay(/*passthrough=*/true));
  ScriptedReply r = ScriptedReply::sse({"event: response.created\n"});
  r.end = ScriptedReply::End::Hang;
  upstream.enqueue(r);
  vantreel::testing::LogCapture logs;
  auto reply = post(request());
  EXPECT_EQ(reply.body, "event: response.created\n" + passthrough_failed_event(stall_message(1000ms), "upstream_stall"));
  EXPECT_TRUE(logs.contains("[CodexProxy] Passthrough stream stalled"));
  upstream.release_hangs();
}

}  // namespace
}  // namespace vantreel::services::codex_proxy::server::test
