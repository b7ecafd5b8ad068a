#include "services/anthropic_proxy/messages_handler.hpp"

#include "../codex_proxy/server/proxy_fixture.hpp"
#include "support/closed_port.hpp"
#include "support/log_capture.hpp"

namespace vantreel::services::anthropic_proxy {
namespace {

using codex_proxy::server::test::ProxyFixture;
using vantreel::testing::LoopbackRequest;
using vantreel::testing::ScriptedReply;
using vantreel::testing::loopback_request;

TEST(MessagesUrl, FollowsTheThreeRules) {
  struct Case {
    const char* base;
    const char* url;
  } cases[] = {
      {"https://h", "https://h/v1/messages"},
      {"https://h/anthropic/", "https://h/anthropic/v1/messages"},
      {"https://h/v1/", "https://h/v1/messages"},
      {"https://h/v1/messages", "https://h/v1/messages"},
      {"https://h/messages/extra//", "https://h/messages/extra"},
  };
  for (const auto& c : cases) EXPECT_EQ(messages_url(c.base), c.url) << c.base;
}

class MessagesRelay : public ProxyFixture {
 protected:
  void write_desktop_relay(const nlohmann::json& file) {
    ASSERT_TRUE(write_file_atomic(home.data_dir() / "claudedesktop.json", file.dump()).ok());
  }
  nlohmann::json desktop_relay() const {
    return {{"baseUrl", upstream.base_url() + "/anthropic/"}, {"apiKey", "provider-key"}, {"actualModel", "glm-x"}};
  }
  vantreel::testing::LoopbackReply send(const std::string& body, vantreel::testing::LoopbackHeaders headers = {}) {
    LoopbackRequest r;
    r.target = "/v1/messages";
    r.body = body;
    r.headers = std::move(headers);
    r.headers.emplace_back("x-api-key", "gate-pass-quartz-fig");
    return loopback_request(port(), r);
  }
};

TEST_F(MessagesRelay, RelaysWithTheProvidersKeyModelAndEffort) {
  write_desktop_relay(desktop_relay());
  upstream.enqueue(ScriptedReply::sse({"event: message_start\ndata: {}\n\n", "event: message_stop\ndata: {}\n\n"})
                       .with_header("Content-Type", "text/event-stream; charset=utf-8"));
  vantreel::testing::LogCapture logs;
  auto reply = send(R"({"model":"claude-opus-4-8","stream":true,"output_config":{"effort":"xhigh"},"effort":"xhigh"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(reply.body, "event: message_start\ndata: {}\n\nevent: message_stop\ndata: {}\n\n");

  auto sent = upstream.requests().at(0);
  EXPECT_EQ(sent.path(), "/anthropic/v1/messages");
  EXPECT_EQ(sent.header("x-api-key"), "provider-key");
  EXPECT_EQ(sent.header("Authorization"), "Bearer provider-key");
  EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(sent.header("Accept"), "text/event-stream");
  EXPECT_EQ(sent.body, R"({"effort":"xhigh","model":"glm-x","output_config":{"effort":"high"},"stream":true})");
  EXPECT_TRUE(logs.contains("[AnthropicProxy] Model ID rewrite: claude-opus-4-8 → glm-x"));
  EXPECT_TRUE(logs.contains("[AnthropicProxy] Reasoning effort remap: xhigh → high"));
}

TEST_F(MessagesRelay, ErrorsOfTheRelayAndOfTheProvider) {
  // Not JSON: 400 even without a relay file. No usable relay file: 503.
  auto bad = send("{");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(nlohmann::json::parse(bad.body)["error"]["type"], "invalid_request_error");
  for (const nlohmann::json& file : {nlohmann::json{{"baseUrl", "u"}, {"apiKey", ""}}, nlohmann::json::array()}) {
    write_desktop_relay(file);
    auto none = send(R"({"model":"m"})");
    EXPECT_EQ(none.status, 503);
    EXPECT_EQ(none.body,
              R"({"error":{"message":"No active model configured in Vantreel for Claude Desktop. Open Vantreel and apply a model.","type":"service_unavailable"},"type":"error"})");
  }
  // The provider's own status, body and Content-Type come back unchanged.
  write_desktop_relay(desktop_relay());
  upstream.enqueue(ScriptedReply::json(401, R"({"type":"error","error":{"type":"authentication_error"}})"));
  auto denied = send(R"({"model":"m","stream":"yes"})");
  EXPECT_EQ(denied.status, 401);
  EXPECT_EQ(denied.header("Content-Type"), "application/json");
  EXPECT_EQ(denied.body, R"({"type":"error","error":{"type":"authentication_error"}})");
  EXPECT_EQ(upstream.requests().back().header("Accept"), "application/json");
  // A body that breaks midway reaches Claude Desktop cut, never as a complete answer.
  ScriptedReply cut = ScriptedReply::sse({"event: message_start\ndata: {}\n\n"});
  cut.end = ScriptedReply::End::Cut;
  upstream.enqueue(cut);
  auto broken = send(R"({"model":"m","stream":true})");
  EXPECT_EQ(broken.status, 200);
  EXPECT_FALSE(broken.complete);
  EXPECT_EQ(broken.body, "event: message_start\ndata: {}\n\n");
  // Nothing listening: 502 upstream_connect_error.
  auto file = desktop_relay();
  file["baseUrl"] = vantreel::testing::closed_loopback_url();
  write_desktop_relay(file);
  auto gone = send(R"({"model":"m"})");
  EXPECT_EQ(gone.status, 502);
  EXPECT_EQ(nlohmann::json::parse(gone.body)["error"]["type"], "upstream_connect_error");
}

TEST_F(MessagesRelay, AGatewayKeyInTheRelayFileMustBePresented) {
  auto file = desktop_relay();
  file["gatewayKey"] = "gw-secret-123";
  write_desktop_relay(file);
  upstream.set_fallback([](const auto&) { return ScriptedReply::json(200, "{}"); });
  EXPECT_EQ(send(R"({"model":"m"})").status, 401);  // the fixed placeholder is not enough
  EXPECT_EQ(send(R"({"model":"m"})", {{"Authorization", "Bearer gw-secret-123"}}).status, 200);
  LoopbackRequest r;
  r.target = "/v1/messages";
  r.body = R"({"model":"m"})";
  r.headers = {{"x-api-key", "gw-secret-123"}};
  EXPECT_EQ(loopback_request(port(), r).status, 200);
  EXPECT_EQ(upstream.request_count(), 2u);
}

}  // namespace
}  // namespace vantreel::services::anthropic_proxy
