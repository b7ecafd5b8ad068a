#include "services/model_probe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "services/model_url.hpp"
#include "services/secret_envelope.hpp"
#include "support/temp_home.hpp"
#include "support/closed_port.hpp"
#include "support/scripted_http_server.hpp"

using namespace std::chrono_literals;
using vantreel::services::ProbeModel;
using vantreel::services::ProbeTimeouts;
using vantreel::testing::ScriptedHttpServer;
using vantreel::testing::ScriptedReply;

// Every request gets `reply`.
void answer_all(ScriptedHttpServer& server, ScriptedReply reply) {
  server.set_fallback([reply](const auto&) { return reply; });
}

ScriptedReply slow(ScriptedReply r, std::chrono::milliseconds d) {
  r.delay = d;
  return r;
}

namespace {

TEST(ModelUrls, EndpointPathsAreAppendedOnlyWhenMissing) {
  using vantreel::services::anthropic_messages_url;
  using vantreel::services::openai_chat_url;
  struct {
    const char* in;
    const char* out;
  } openai[] = {
      {"https://api.example.com/v1", "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/v1///", "https://api.example.com/v1/chat/completions"},
      {"https://api.example.com/v1/chat/completions", "https://api.example.com/v1/chat/completions"},
      {"https://x.test/chat/completions?api-version=2", "https://x.test/chat/completions?api-version=2"},
  };
  for (auto& c : openai) EXPECT_EQ(openai_chat_url(c.in), c.out) << c.in;
  struct {
    const char* in;
    const char* out;
  } anthropic[] = {
      {"https://api.example.com", "https://api.example.com/v1/messages"},
      {"https://api.example.com/", "https://api.example.com/v1/messages"},
      {"https://api.example.com/v1", "https://api.example.com/v1/v1/messages"},
      {"https://api.example.com/anthropic/v1/messages", "https://api.example.com/anthropic/v1/messages"},
  };
  for (auto& c : anthropic) EXPECT_EQ(anthropic_messages_url(c.in), c.out) << c.in;
}

TEST(ModelUrls, PingProbesTheOriginAndKeepsAnExplicitPort) {
  using vantreel::services::ping_probe_url;
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://API.Example.com/v1/chat?x=1#f", "https://api.example.com"},
      {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080"},
      {"https://user:pw@host.test:8443/v1", "https://host.test:8443"},
      {"http://host.test:80/v1", "http://host.test"},
      {"https://host.test:443", "https://host.test"},
      {"http://[::1]:9000/v1", "http://[::1]:9000"},
      {"api.example.com/v1", "api.example.com/v1"},
      {"  https://api.example.com/v1\n", "https://api.example.com"},  // pasted with blanks around
      {"https://api.exa\tmple.com/v1", "https://api.example.com"},
  };
  for (auto& c : cases) EXPECT_EQ(ping_probe_url(c.in), c.out) << c.in;
}

TEST(ModelUrls, AbsoluteUrlRecognition) {
  using vantreel::services::is_absolute_url;
  EXPECT_TRUE(is_absolute_url("http://10.0.0.5:8000/v1"));
  EXPECT_TRUE(is_absolute_url("https://api.example.com"));
  EXPECT_FALSE(is_absolute_url(""));
  EXPECT_FALSE(is_absolute_url("not a url"));
  EXPECT_FALSE(is_absolute_url("api.example.com/v1"));
  EXPECT_FALSE(is_absolute_url("http://"));
  // Blanks around and line breaks inside are dropped before parsing, as a web URL parser does.
  EXPECT_TRUE(is_absolute_url(" https://api.example.com/v1 "));
  EXPECT_TRUE(is_absolute_url("\thttps://api.exam\nple.com"));
  EXPECT_FALSE(is_absolute_url("   "));
}

TEST(ModelReply, TextIsFoundWhereEachProtocolPutsIt) {
  using vantreel::services::extract_reply_text;
  struct {
    bool anthropic;
    const char* body;
    const char* text;
  } cases[] = {
      {false, R"({"choices":[{"message":{"content":"hi"}}]})", "hi"},
      {false, R"({"choices":[]})", "No response"},
      {false, "not json", "No response"},
      {false, R"({"content":[{"type":"text","text":"anthropic only"}]})", "No response"},
      {true, R"({"content":[{"type":"thinking"},{"type":"text","text":"second"}]})", "second"},
      {true, R"({"content":[{"type":"text","text":5}],"choices":[{"message":{"content":"fallback"}}]})", "fallback"},
      {true, R"({"content":[],"choices":[{"message":{"content":"from choices"}}]})", "from choices"},
      {true, R"([1,2])", "No response"},
  };
  for (auto& c : cases) EXPECT_EQ(extract_reply_text(c.anthropic, c.body), c.text) << c.body;
}

class ModelTestProbe : public ::testing::Test {
 protected:
  vantreel::testing::TempHome home;


  vantreel::records::ModelTestResult test(const ProbeModel& m, std::string protocol, ProbeTimeouts t = {}) {
    return vantreel::services::run_model_test(m, "Say hi", protocol, std::chrono::steady_clock::now(), t);
  }
};

TEST_F(ModelTestProbe, OpenAiRequestCarriesDecipheredKeyAndExactBody) {
  ScriptedHttpServer server;
  answer_all(server, ScriptedReply::json(200, R"({"choices":[{"message":{"content":"hello"}}]})"));
  auto sealed = vantreel::services::encrypt_api_key("sk-real");
  ASSERT_TRUE(sealed.ok());
  ProbeModel m{"Mine", "gpt-test", server.base_url() + "/v1/", *sealed, std::nullopt};

  auto r = test(m, "openai");
  EXPECT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.response, "hello");
  EXPECT_FALSE(r.error);
  EXPECT_GE(r.latency, 0);
  EXPECT_EQ(r.protocol, "openai");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer sk-real");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("x-api-key"), std::nullopt);
  EXPECT_EQ(reqs[0].body,
            R"({"max_tokens":100,"messages":[{"content":"Say hi","role":"user"}],"model":"gpt-test","stream":false,"temperature":0.7})");
}

TEST_F(ModelTestProbe, AnthropicRequestUsesKeyHeadersAndItsOwnBody) {
  ScriptedHttpServer server;
  answer_all(server, ScriptedReply::json(200, R"({"content":[{"type":"text","text":"bonjour"}]})"));
  ProbeModel m{"Claude-ish", std::nullopt, "", "sk-ant", server.base_url()};

  auto r = test(m, "anthropic");
  EXPECT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.response, "bonjour");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v1/messages");
  EXPECT_EQ(reqs[0].header("x-api-key"), "sk-ant");
  EXPECT_EQ(reqs[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(reqs[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(reqs[0].body, R"({"max_tokens":100,"messages":[{"content":"Say hi","role":"user"}],"model":""})");

  // The provider that takes the key as a bearer token is recognised by its name in the URL.
  ProbeModel bearer{"Relay", "m", "", "sk-bearer", server.base_url() + "/openrouter.ai/api/v1/messages"};
  EXPECT_TRUE(test(bearer, "anthropic").success);
  reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].target, "/openrouter.ai/api/v1/messages");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer sk-bearer");
  EXPECT_EQ(reqs[1].header("x-api-key"), std::nullopt);
  EXPECT_EQ(reqs[1].header("anthropic-version"), std::nullopt);
}

TEST_F(ModelTestProbe, ProtocolNameMustBeExactlyLowerCaseAnthropic) {
  ScriptedHttpServer server;
  answer_all(server, ScriptedReply::json(200, "{}"));
  ProbeModel m{"M", "id", server.base_url() + "/v1", "k", server.base_url()};
  auto r = test(m, "Anthropic");
  EXPECT_EQ(r.protocol, "Anthropic");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/v1/chat/completions");
  EXPECT_EQ(r.response, "No response");
}

TEST_F(ModelTestProbe, RefusalsAndMissingUrlsAreReportedInTheOutcome) {
  ScriptedHttpServer server;
  struct {
    int status;
    std::string body;
    std::string error;
  } refusals[] = {
      {401, R"({"error":"bad key"})", R"(HTTP 401: {"error":"bad key"})"},
      {404, "no such route", "HTTP 404: no such route"},
      {500, "", "HTTP 500: "},
  };
  ProbeModel m{"M", "id", server.base_url() + "/v1", "k", std::nullopt};
  for (auto& c : refusals) {
    answer_all(server, ScriptedReply::text(c.status, c.body));
    auto r = test(m, "openai");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, c.error);
    EXPECT_FALSE(r.response);
    EXPECT_GE(r.latency, 0) << "an HTTP answer has a measured latency";
  }

  auto before = server.requests().size();
  ProbeModel no_urls{"M", "id", "", "k", std::string()};
  auto a = test(no_urls, "openai");
  EXPECT_EQ(a.error, "OpenAI URL not configured");
  EXPECT_EQ(a.latency, 0);
  auto b = test(no_urls, "anthropic");
  EXPECT_EQ(b.error, "Anthropic URL not configured");
  EXPECT_EQ(b.latency, 0);
  EXPECT_EQ(server.requests().size(), before) << "nothing is sent without a URL";
}

TEST_F(ModelTestProbe, UnopenableEnvelopeStillSendsWithAnEmptyKey) {
  ScriptedHttpServer server;
  answer_all(server, ScriptedReply::text(401, "unauthorized"));
  const std::string dead = "enc:v1:" + std::string(60, 'a');
  auto r = test({"M", "id", server.base_url(), dead, server.base_url()}, "openai");
  EXPECT_EQ(r.error, "HTTP 401: unauthorized");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer") << "nothing after the scheme";
  EXPECT_EQ(r.error->find(dead), std::string::npos);

  auto a = test({"M", "id", server.base_url(), dead, server.base_url()}, "anthropic");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].header("x-api-key"), "");
}

TEST_F(ModelTestProbe, KeyWithALineBreakIsRefusedBeforeSending) {
  ScriptedHttpServer server;
  answer_all(server, ScriptedReply::json(200, "{}"));
  for (const char* key : {"sk-a\r\nX-Injected: 1", "sk-b\nX-Injected: 1", "sk-c\x01"}) {
    for (const char* protocol : {"openai", "anthropic"}) {
      auto r = test({"M", "id", server.base_url(), key, server.base_url()}, protocol);
      EXPECT_FALSE(r.success) << protocol;
      EXPECT_EQ(r.latency, -1) << protocol;
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->find("sk-"), std::string::npos) << "the key stays out of the error: " << *r.error;
    }
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModelTestProbe, NoAnswerGivesMinusOne) {
  ScriptedHttpServer stalled;
  answer_all(stalled, ScriptedReply::stalled());
  auto r = test({"M", "id", stalled.base_url(), "k", std::nullopt}, "openai", {.test = 300ms});
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.latency, -1);
  EXPECT_TRUE(r.error && !r.error->empty());

  auto refused = test({"M", "id", vantreel::testing::closed_loopback_url(), "k", {}}, "openai");
  EXPECT_EQ(refused.latency, -1);
  EXPECT_TRUE(refused.error && !refused.error->empty());
}

TEST_F(ModelTestProbe, LatencyRunsToTheResponseHead) {
  ScriptedHttpServer server;
  answer_all(server, slow(ScriptedReply::json(200, R"({"choices":[{"message":{"content":"late"}}]})"), 300ms));
  auto r = test({"M", "id", server.base_url(), "k", std::nullopt}, "openai");
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.response, "late");
  EXPECT_GE(r.latency, 300);
  EXPECT_EQ(r.latency, std::floor(r.latency)) << "whole milliseconds";
}

TEST_F(ModelTestProbe, BodyCutByTheTimeoutAfterA2xxHeadIsNoResponse) {
  ScriptedHttpServer server;
  auto head_only = ScriptedReply::json(200, R"({"choices":[{"message":{"content":"never"}}]})");
  head_only.end = ScriptedReply::End::Hang;
  head_only.send_bytes = 0;
  answer_all(server, head_only);
  auto r = test({"M", "id", server.base_url(), "k", std::nullopt}, "openai", {.test = 400ms});
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.response, "No response");
  EXPECT_GE(r.latency, 0);
}

class PingProbe : public ::testing::Test {
 protected:
  vantreel::testing::TempHome home;
};

TEST_F(PingProbe, AnyHttpAnswerCountsAndTheExplicitPortIsKept) {
  ScriptedHttpServer server;
  for (int status : {200, 401, 404, 500}) {
    answer_all(server, ScriptedReply::text(status, ""));
    auto r = vantreel::services::run_ping({"M", std::nullopt, server.base_url() + "/v1/chat", "sk-unused", {}});
    EXPECT_TRUE(r.success) << status;
    EXPECT_EQ(r.status, static_cast<std::uint32_t>(status));
    EXPECT_EQ(r.url, server.base_url());
    EXPECT_FALSE(r.error);
    EXPECT_GE(r.latency, 0);
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method, "HEAD");
  EXPECT_EQ(reqs[0].target, "/");
  EXPECT_EQ(reqs[0].header("Authorization"), std::nullopt) << "a ping never sends the key";
  EXPECT_EQ(reqs[0].body, "");
}

TEST_F(PingProbe, FallsBackToTheAnthropicUrl) {
  ScriptedHttpServer server;
  answer_all(server, ScriptedReply::text(200, ""));
  auto r = vantreel::services::run_ping({"M", std::nullopt, "", "", server.base_url() + "/anthropic"});
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.url, server.base_url());
  ASSERT_EQ(server.requests().size(), 1u);

  auto none = vantreel::services::run_ping({"M", std::nullopt, "", "", std::string()});
  EXPECT_FALSE(none.success);
  EXPECT_EQ(none.latency, 0);
  EXPECT_EQ(none.url, "");
  EXPECT_EQ(none.error, "No URL configured");
}

TEST_F(PingProbe, FailuresWithoutAnAnswer) {
  ScriptedHttpServer stalled;
  answer_all(stalled, ScriptedReply::stalled());
  auto late = vantreel::services::run_ping({"M", {}, stalled.base_url() + "/v1", "", {}}, {.ping_request = 300ms});
  EXPECT_FALSE(late.success);
  EXPECT_EQ(late.latency, -1);
  EXPECT_EQ(late.status, std::nullopt);
  EXPECT_EQ(late.url, stalled.base_url());
  EXPECT_TRUE(late.error && !late.error->empty());

  auto schemeless = vantreel::services::run_ping({"M", {}, "api.example.com/v1", "", {}});
  EXPECT_EQ(schemeless.latency, -1);
  EXPECT_EQ(schemeless.url, "api.example.com/v1");
  EXPECT_TRUE(schemeless.error && !schemeless.error->empty());
}

TEST_F(PingProbe, SlowAnswerWithinTheLimitSucceeds) {
  ScriptedHttpServer server;
  answer_all(server, slow(ScriptedReply::text(204, ""), 300ms));
  auto r = vantreel::services::run_ping({"M", {}, server.base_url(), "", {}});
  EXPECT_TRUE(r.success);
  EXPECT_GE(r.latency, 300);
}

}  // namespace
