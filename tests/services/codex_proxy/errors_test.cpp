#include "services/codex_proxy/errors.hpp"
#include "services/codex_proxy/session_store.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace vantreel::services::codex_proxy {
namespace {

// What Codex does with the code of a "response.failed" (its public error parser): these end the
// turn at once and show the message; every other code is retried.
bool codex_retries(const std::string& code) {
  static const std::set<std::string> kTerminal = {
      "context_length_exceeded", "insufficient_quota", "credit_balance_exhausted", "organization_spend_limit_exceeded",
      "project_spend_limit_exceeded", "usage_not_included", "cyber_policy", "invalid_prompt", "server_is_overloaded"};
  return kTerminal.count(code) == 0;
}

TEST(ClassifyUpstreamError, CodesChosenForWhatCodexDoesWithThem) {
  const std::string context(kContextOverflowMessage);
  const std::string image(kImageUnsupportedMessage);
  struct Case {
    std::uint16_t status;
    std::optional<std::string> body;
    std::string code;
    std::string message;
    bool retried;
  };
  const std::vector<Case> cases = {
      // Transient: retried.
      {500, std::nullopt, "upstream_500", "Upstream returned 500", true},
      {500, "", "upstream_500", "Upstream returned 500", true},
      {502, "<html>bad gateway</html>", "upstream_502", "<html>bad gateway</html>", true},
      {529, std::nullopt, "server_overloaded", "Upstream returned 529", true},
      {503, R"({"error":{"message":"busy now"}})", "server_overloaded", "busy now", true},
      {500, R"({"error":{"message":"busy","type":"engine_overloaded_error"}})", "server_overloaded", "busy", true},
      {500, R"({"error":{"message":"x","code":17,"type":"server_error"}})", "server_error", "x", true},
      {500, R"({"error":{"message":"x","code":""}})", "upstream_500", "x", true},
      {429, R"({"error":{"message":"slow down","code":"Rate_Limit_Exceeded"}})", "Rate_Limit_Exceeded", "slow down", true},
      {429, R"({"error":{"message":"Too many requests"}})", "rate_limit_exceeded", "Too many requests", true},
      // A context overflow, in the wordings and statuses providers use: never retried.
      {400, R"({"error":{"message":"This model's MAXIMUM CONTEXT length is 8192","code":"bad"}})", "context_length_exceeded", context, false},
      {400, R"({"error":{"message":"请求的上下文长度超限"}})", "context_length_exceeded", context, false},
      {400, R"({"code":"InvalidParameter","message":"<400> InternalError.Algo.InvalidParameter: Range of input length should be [1, 204800]"})",
       "context_length_exceeded", context, false},
      {413, R"({"error":{"message":"prompt is too long"}})", "context_length_exceeded", context, false},
      {413, "Request Entity Too Large", "context_length_exceeded", context, false},
      {503, R"({"error":{"message":"m","code":"context_length_exceeded"}})", "context_length_exceeded", "m", false},
      // An image to a text-only model can never succeed.
      {400, R"({"error":{"message":"unknown variant `image_url`, expected `text`"}})", "invalid_prompt", image, false},
      {400, R"({"error":{"message":"failed to deserialize image_url part"}})", "invalid_prompt", image, false},
      {400, R"({"error":{"message":"当前模型不支持图片"}})", "invalid_prompt", image, false},
      {500, R"({"error":{"message":"m","code":"image_unsupported"}})", "invalid_prompt", "m", false},
      // Money, not pace: shown at once.
      {429, R"({"error":{"message":"You exceeded your quota","code":"insufficient_quota"}})", "insufficient_quota", "You exceeded your quota", false},
      {402, R"({"error":{"message":"Insufficient BALANCE"}})", "insufficient_quota", "Insufficient BALANCE", false},
      {400, R"({"error":{"message":"账户余额不足"}})", "insufficient_quota", "账户余额不足", false},
      // A request the provider refuses as it stands: the same body would be refused again.
      {400, R"({"error":{"message":"image_url looks odd","code":"weird"}})", "invalid_prompt", "image_url looks odd", false},
      {400, R"({"error":{"message":"The reasoning_content in the thinking mode must be passed back"}})", "invalid_prompt",
       "The reasoning_content in the thinking mode must be passed back", false},
      {404, R"({"detail":"Not Found"})", "invalid_prompt", "Not Found", false},
      {422, R"({"detail":"Unprocessable"})", "invalid_prompt", "Unprocessable", false},
      {400, R"({"error":{"message":"flagged","code":"Content_Filter_Hit"}})", "cyber_policy", "flagged", false},
      {400, R"({"error":{"message":"内容涉及敏感信息"}})", "cyber_policy", "内容涉及敏感信息", false},
      // The proxy's own relay-file failures: retrying cannot help, the user must apply a model.
      {503, R"({"error":{"message":"No active model configured","code":"no_active_model"}})", "invalid_prompt", "No active model configured", false},
      {503, R"({"error":{"message":"re-apply a model","code":"incomplete_relay"}})", "invalid_prompt", "re-apply a model", false},
  };
  SessionStore store;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.value_or("(none)"));
    Json failure = classify_upstream_error(c.status, c.body, &store);
    EXPECT_EQ(failure["error"]["code"], c.code);
    EXPECT_EQ(failure["error"]["message"], c.message);
    EXPECT_EQ(codex_retries(failure["error"]["code"].get<std::string>()), c.retried);
  }
}

TEST(ClassifyStreamError, ErrorsSentInsideTheStream) {
  struct Case {
    const char* error;
    const char* code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {R"({"message":"Provider returned error","code":502})", "upstream_502", "Provider returned error"},
      {R"({"message":"Rate limit exceeded","code":429})", "rate_limit_exceeded", "Rate limit exceeded"},
      {R"({"message":"This model's maximum context length is 128000 tokens"})", "context_length_exceeded",
       kContextOverflowMessage.data()},
      {R"({"message":"overloaded","type":"overloaded_error"})", "server_overloaded", "overloaded"},
      {R"("stream broke")", "upstream_500", "stream broke"},
      {"{}", "upstream_500", "Upstream reported an error inside the stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Json failure = classify_stream_error(Json::parse(c.error));
    EXPECT_EQ(failure["error"]["code"], c.code);
    EXPECT_EQ(failure["error"]["message"], c.message);
    EXPECT_EQ(failure["status"], "failed");
  }
}

TEST(ErrorNamesParameter, OnlyRefusalsThatNameIt) {
  EXPECT_TRUE(error_names_parameter(400, R"({"error":{"message":"Unrecognized request argument supplied: stream_options"}})", "stream_options"));
  EXPECT_TRUE(error_names_parameter(422, "Extra inputs are not permitted: body.stream_options", "stream_options"));
  EXPECT_FALSE(error_names_parameter(400, R"({"error":{"message":"bad messages"}})", "stream_options"));
  EXPECT_FALSE(error_names_parameter(500, R"({"error":{"message":"stream_options"}})", "stream_options"));
  EXPECT_FALSE(error_names_parameter(400, "anything", ""));
}

TEST(ClassifyUpstreamError, ShapeIdsAndCutTextBodies) {
  SessionStore store;
  Json with_store = classify_upstream_error(500, std::nullopt, &store);
  std::string text = compact(with_store);
  std::string id = with_store["id"].get<std::string>();
  EXPECT_EQ(id.size(), 21u);
  EXPECT_EQ(text, R"({"error":{"code":"upstream_500","message":"Upstream returned 500"},"id":")" + id +
                      R"(","object":"response","output":[],"status":"failed"})");
  EXPECT_NE(classify_upstream_error(500, std::nullopt, &store)["id"], with_store["id"]);
  std::string timed = classify_upstream_error(500, std::nullopt, nullptr)["id"].get<std::string>();
  EXPECT_EQ(timed.rfind("resp_err_", 0), 0u);
  EXPECT_GT(timed.size(), 9u);

  // A text body is cut at 500 bytes, backing up to the start of a split character.
  std::string body(498, 'a');
  body += "中";  // bytes 499 to 501
  body += std::string(99, 'b');
  ASSERT_EQ(body.size(), 600u);
  EXPECT_EQ(classify_upstream_error(500, body, &store)["error"]["message"], std::string(498, 'a'));
  std::string plain(600, 'x');
  EXPECT_EQ(classify_upstream_error(500, plain, &store)["error"]["message"], std::string(500, 'x'));
}

// The wait a provider's head asks for, in whole seconds: Retry-After first, else the longest
// x-ratelimit-reset-*.
TEST(RetryDelay, ReadFromTheAnswerHead) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Thu, 01 Jan 2026 00:00:00 GMT
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));
  struct Case {
    const char* name;
    Headers headers;
    std::optional<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"seconds", {{"retry-after", "8"}}, 8},
      {"fractional seconds round up", {{"retry-after", "1.2"}}, 2},
      {"an HTTP date", {{"retry-after", "Thu, 01 Jan 2026 00:00:08 GMT"}}, 8},
      {"an HTTP date in the past is the shortest wait", {{"retry-after", "Wed, 31 Dec 2025 23:00:00 GMT"}}, 1},
      {"Retry-After wins over the reset headers", {{"x-ratelimit-reset-requests", "20s"}, {"retry-after", "3"}}, 3},
      {"the longest reset", {{"x-ratelimit-reset-requests", "1s"}, {"x-ratelimit-reset-tokens", "6m0s"}}, 360},
      {"milliseconds", {{"x-ratelimit-reset-tokens", "250ms"}}, 1},
      {"a reset given as a Unix time", {{"x-ratelimit-reset", "1767225613"}}, 13},
      {"unreadable values", {{"retry-after", "soon"}, {"x-ratelimit-reset-requests", "1m30"}}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(retry_delay_seconds(c.headers, now), c.expected);
  }
}

// The wait Codex takes from a failure: only for "rate_limit_exceeded", read from the message with
// the pattern of the pinned Codex CLI (the first match); nothing when it finds none.
std::optional<double> codex_wait(const Json& failure) {
  if (failure["error"]["code"] != "rate_limit_exceeded") return std::nullopt;
  static const std::regex kWait(R"(try again in\s*(\d+(?:\.\d+)?)\s*(s|ms|seconds?))", std::regex::icase);
  const std::string message = failure["error"]["message"];
  std::smatch m;
  if (!std::regex_search(message, m, kWait)) return std::nullopt;
  const double value = std::stod(m[1].str());
  return m[2].str() == "ms" || m[2].str() == "MS" ? value / 1000 : value;
}

// A 429 or 503 that names a wait reaches Codex as a rate limit whose message says the wait, in a
// sentence of its own, whatever code and message the body carries.
TEST(ClassifyUpstreamError, AWaitTheProviderNamesReachesCodex) {
  struct Case {
    std::uint16_t status;
    std::optional<std::string> body;
    std::optional<std::uint64_t> wait;
    std::string code;
    std::string message;
    std::optional<double> codex_waits;
  };
  const std::vector<Case> cases = {
      // The usual body of OpenAI-compatible providers, with and without a code Codex knows.
      {429, R"({"error":{"message":"Rate limit reached for requests","type":"requests","code":"rate_limit_exceeded"}})", 4,
       "rate_limit_exceeded", "Rate limit reached for requests. Please try again in 4 seconds.", 4},
      {429, R"({"error":{"message":"Rate limit reached for requests","type":"requests"}})", 4, "rate_limit_exceeded",
       "Rate limit reached for requests. Please try again in 4 seconds.", 4},
      {429, R"({"error":{"message":"slow down","code":"Rate_Limit_Exceeded"}})", 3, "rate_limit_exceeded",
       "slow down. Please try again in 3 seconds.", 3},
      {429, R"({"error":{"message":"Too many requests"}})", 8, "rate_limit_exceeded",
       "Too many requests. Please try again in 8 seconds.", 8},
      {429, R"({"error":{"message":"Rate limit reached."}})", 7, "rate_limit_exceeded",
       "Rate limit reached. Please try again in 7 seconds.", 7},
      {429, R"({"error":{"message":"Slow down  \n"}})", 3, "rate_limit_exceeded", "Slow down. Please try again in 3 seconds.", 3},
      {429, R"({"error":{"message":"请求过于频繁。"}})", 3, "rate_limit_exceeded", "请求过于频繁。 Please try again in 3 seconds.", 3},
      {429, R"({"error":{"message":"","code":"rate_limit_exceeded"}})", 2, "rate_limit_exceeded", "Please try again in 2 seconds.", 2},
      {429, "Too Many Requests", 5, "rate_limit_exceeded", "Too Many Requests. Please try again in 5 seconds.", 5},
      // An overload that names a wait: a rate limit, so Codex waits as asked.
      {503, R"({"error":{"message":"The server is overloaded","code":"server_overloaded"}})", 6, "rate_limit_exceeded",
       "The server is overloaded. Please try again in 6 seconds.", 6},
      {503, R"({"error":{"message":"Busy."}})", 5, "rate_limit_exceeded", "Busy. Please try again in 5 seconds.", 5},
      {503, std::nullopt, 5, "rate_limit_exceeded", "Upstream returned 503. Please try again in 5 seconds.", 5},
      // The provider's own wait, in a form Codex reads, is kept as it is.
      {429, R"({"error":{"message":"Rate limit reached. Please try again in 2s.","code":"rate_limit_exceeded"}})", 7,
       "rate_limit_exceeded", "Rate limit reached. Please try again in 2s.", 2},
      {429, R"({"error":{"message":"Please TRY AGAIN IN 1.5 seconds"}})", 7, "rate_limit_exceeded",
       "Please TRY AGAIN IN 1.5 seconds", 1.5},
      {429, R"({"error":{"message":"Try again in 250ms."}})", 1, "rate_limit_exceeded", "Try again in 250ms.", 0.25},
      // One Codex cannot read ("6m0s") stays, and ours follows it.
      {429, R"({"error":{"message":"Limit 30000 tokens per min. Please try again in 6m0s.","code":"rate_limit_exceeded"}})", 360,
       "rate_limit_exceeded", "Limit 30000 tokens per min. Please try again in 6m0s. Please try again in 360 seconds.", 360},
      // Without a wait nothing is added; Codex uses its own backoff.
      {429, R"({"error":{"message":"Rate limit reached","code":"rate_limit_exceeded"}})", std::nullopt, "rate_limit_exceeded",
       "Rate limit reached", std::nullopt},
      {503, R"({"error":{"message":"Busy.","code":"server_overloaded"}})", std::nullopt, "server_overloaded", "Busy.", std::nullopt},
      // A code that ends the turn keeps doing so: no wait helps.
      {429, R"({"error":{"message":"You exceeded your quota","code":"insufficient_quota"}})", 4, "insufficient_quota",
       "You exceeded your quota", std::nullopt},
      {503, R"({"error":{"message":"re-apply a model","code":"no_active_model"}})", 4, "invalid_prompt", "re-apply a model", std::nullopt},
      {503, R"({"error":{"message":"m","code":"context_length_exceeded"}})", 4, "context_length_exceeded", "m", std::nullopt},
      // Only a 429 or 503 is given the wait.
      {500, R"({"error":{"message":"busy"}})", 7, "upstream_500", "busy", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.value_or("(none)"));
    Json failure = classify_upstream_error(c.status, c.body, nullptr, c.wait);
    EXPECT_EQ(failure["error"]["code"], c.code);
    EXPECT_EQ(failure["error"]["message"], c.message);
    EXPECT_EQ(codex_wait(failure), c.codex_waits);
  }
}

}  // namespace
}  // namespace vantreel::services::codex_proxy
