#include "services/codex_proxy/errors.hpp"
#include "services/codex_proxy/session_store.hpp"

#include <gtest/gtest.h>

namespace vantreel::services::codex_proxy {
namespace {

TEST(ClassifyUpstreamError, CodesAndMessages) {
  const std::string context(kContextOverflowMessage);
  const std::string image(kImageUnsupportedMessage);
  struct Case {
    std::uint16_t status;
    std::optional<std::string> body;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {500, std::nullopt, "upstream_500", "Upstream returned 500"},
      {500, "", "upstream_500", "Upstream returned 500"},
      {400, R"({"error":{"message":"This model's MAXIMUM CONTEXT length is 8192","code":"bad"}})", "context_length_exceeded", context},
      {400, R"({"error":{"message":"请求的上下文长度超限"}})", "context_length_exceeded", context},
      {400, R"({"error":{"message":"unknown variant `image_url`, expected `text`"}})", "image_unsupported", image},
      {400, R"({"error":{"message":"failed to deserialize image_url part"}})", "image_unsupported", image},
      {400, R"({"error":{"message":"当前模型不支持图片"}})", "image_unsupported", image},
      {400, R"({"error":{"message":"image_url looks odd","code":"weird"}})", "weird", "image_url looks odd"},
      {413, R"({"error":{"message":"prompt is too long"}})", "upstream_413", "prompt is too long"},
      {429, R"({"error":{"message":"You exceeded your quota","code":"insufficient_quota"}})", "rate_limit_exceeded", "You exceeded your quota"},
      {402, R"({"error":{"message":"Insufficient BALANCE"}})", "rate_limit_exceeded", "Insufficient BALANCE"},
      {503, R"({"error":{"message":"No active model configured","code":"no_active_model"}})", "server_overloaded", "No active model configured"},
      {503, R"({"error":{"message":"m","code":"context_length_exceeded"}})", "context_length_exceeded", "m"},
      {529, std::nullopt, "server_overloaded", "Upstream returned 529"},
      {500, R"({"error":{"message":"busy","type":"engine_overloaded_error"}})", "server_overloaded", "busy"},
      {400, R"({"error":{"message":"flagged","code":"Content_Filter_Hit"}})", "cyber_policy", "flagged"},
      {400, R"({"error":{"message":"内容涉及敏感信息"}})", "cyber_policy", "内容涉及敏感信息"},
      {429, R"({"error":{"message":"slow down","code":"Rate_Limit_Exceeded"}})", "Rate_Limit_Exceeded", "slow down"},
      {404, R"({"detail":"Not Found"})", "upstream_404", "Not Found"},
      {500, R"({"error":{"message":"x","code":17,"type":"server_error"}})", "server_error", "x"},
      {500, R"({"error":{"message":"x","code":""}})", "upstream_500", "x"},
      {502, "<html>bad gateway</html>", "upstream_502", "<html>bad gateway</html>"},
  };
  SessionStore store;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.value_or("(none)"));
    Json failure = classify_upstream_error(c.status, c.body, &store);
    EXPECT_EQ(failure["error"]["code"], c.code);
    EXPECT_EQ(failure["error"]["message"], c.message);
  }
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

}  // namespace
}  // namespace vantreel::services::codex_proxy
