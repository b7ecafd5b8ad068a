#include "services/anthropic_proxy/messages_handler.hpp"

#include "../codex_proxy/server/proxy_fixture.hpp"
#include "support/closed_port.hpp"
#include "support/log_capture.hpp"
#include "support/raw_socket.hpp"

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
    return {{"baseUrl", upstream.base_url() + "/anthropic/"},
            {"apiKey", "provider-key"},
            {"actualModel", "glm-x"},
            {"gatewayKey", "gate-pass-quartz-fig"}};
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

// The relay's door over a raw socket: each row a relay file and a request head, with the exact
// answer. Nothing that is refused reaches the provider.
TEST_F(MessagesRelay, TheGatewayKeyDoorOverRawSockets) {
  upstream.set_fallback([](const auto&) { return ScriptedReply::json(200, R"({"ok":1})"); });
  const std::string no_key =
      R"({"error":{"message":"The Claude Desktop relay has no gateway key. Apply the model to Claude Desktop again in Vantreel.","type":"authentication_error"},"type":"error"})";
  const std::string wrong_key =
      R"({"error":{"message":"The request does not carry the gateway key.","type":"authentication_error"},"type":"error"})";
  auto without_key = desktop_relay();
  without_key.erase("gatewayKey");
  auto empty_key = desktop_relay();
  empty_key["gatewayKey"] = "";
  struct Row {
    const char* what;
    nlohmann::json file;
    std::string auth;  // header lines
    int status;
    std::string body;
  } rows[] = {
      {"no gateway key (an older build's file), no credential", without_key, "", 401, no_key},
      {"no gateway key, the provider's own key presented", without_key, "x-api-key: provider-key\r\n", 401, no_key},
      {"an empty gateway key", empty_key, "Authorization: Bearer \r\n", 401, no_key},
      {"no credential", desktop_relay(), "", 401, wrong_key},
      {"a prefix of the key", desktop_relay(), "x-api-key: gate-pass-quartz\r\n", 401, wrong_key},
      {"the key in another case", desktop_relay(), "Authorization: Bearer GATE-PASS-QUARTZ-FIG\r\n", 401, wrong_key},
      {"the key with a tail", desktop_relay(), "x-api-key: gate-pass-quartz-fig0\r\n", 401, wrong_key},
      {"the key as bearer", desktop_relay(), "Authorization: Bearer gate-pass-quartz-fig\r\n", 200, R"({"ok":1})"},
  };
  std::size_t relayed = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    write_desktop_relay(row.file);
    std::string body = R"({"model":"m"})";
    vantreel::testing::RawClient client(port());
    ASSERT_TRUE(client.connected());
    client.send("POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                "\r\nContent-Type: application/json\r\nConnection: close\r\n" + row.auth +
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(client.read_to_end());
    const std::string& got = client.received();
    EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 " + std::to_string(row.status)) << got;
    std::size_t split = got.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    if (row.status == 200) {
      EXPECT_NE(got.find(row.body, split), std::string::npos) << got;  // the provider's body, framed as it came
      ++relayed;
    } else {
      EXPECT_EQ(got.substr(split + 4), row.body);
    }
  }
  EXPECT_EQ(upstream.request_count(), relayed);
}

}  // namespace
}  // namespace vantreel::services::anthropic_proxy
