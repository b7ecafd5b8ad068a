#include "services/codex_proxy/errors.hpp"

#include "services/codex_proxy/ids.hpp"
#include "services/codex_proxy/text.hpp"

#include <fmt/format.h>

#include <chrono>

namespace vantreel::services::codex_proxy {

const std::string_view kContextOverflowMessage =
    "对话上下文已超出模型限制，请新建对话或精简历史后再试。 / The conversation history exceeds the "
    "model's context window — please start a new chat or trim earlier turns.";
const std::string_view kImageUnsupportedMessage =
    "当前模型不支持图像输入，请切换到支持视觉的版本（如 *-pro / *-vl / *-omni 系列）。 / This model "
    "doesn't support image input — please switch to a vision-capable variant (e.g. *-pro, *-vl, "
    "*-omni).";

namespace {

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&phrases)[N]) {
  for (auto p : phrases) {
    if (text.find(p) != std::string_view::npos) return true;
  }
  return false;
}

constexpr std::string_view kContextEnglish[] = {
    "context length", "context window",      "context_length",     "maximum context", "input is too long",
    "too many tokens", "exceeds the maximum", "prompt is too long", "tokens exceed",   "tokens exceeded"};
constexpr std::string_view kContextChinese[] = {"上下文过长", "上下文超长",   "上下文超出", "输入过长",
                                     "输入超长",   "超出最大长度", "超过最大",   "请缩短",
                                     "token 数过多", "tokens 过多", "上下文长度"};
constexpr std::string_view kImageEnglish[] = {"does not support image",
                                   "image not supported",
                                   "image is not supported",
                                   "vision is not supported",
                                   "does not support vision",
                                   "not multimodal",
                                   "no vision",
                                   "image input is not",
                                   "image_url is not",
                                   "image is unsupported",
                                   "model does not support multimodal",
                                   "unknown variant `image_url`",
                                   "unknown variant \"image_url\"",
                                   "unknown variant 'image_url'",
                                   "unknown field `image_url`",
                                   "invalid type: image_url"};
constexpr std::string_view kImagePairWords[] = {"expected", "deserialize", "invalid", "unknown"};
constexpr std::string_view kImageChinese[] = {"不支持图像", "不支持图片",     "不支持视觉",     "不支持多模态",
                                   "不支持 image", "图片输入不支持", "图像输入不支持", "不支持视频"};
constexpr std::string_view kKnownCodes[] = {"cyber_policy",       "invalid_prompt",      "server_overloaded",
                                 "image_unsupported",  "usage_not_included",  "rate_limit_exceeded",
                                 "context_length_exceeded"};
constexpr std::string_view kQuotaWords[] = {"rate_limit",     "ratelimit",           "rate-limit",
                                 "too_many_requests", "insufficient_quota", "insufficient_credit",
                                 "quota_exceeded", "billing_hard_limit",  "balance"};
constexpr std::string_view kOverloadWords[] = {"server_overloaded", "overloaded", "service_unavailable", "server_busy",
                                    "try_again_later"};
constexpr std::string_view kPolicyWords[] = {"content_policy", "content_filter", "safety_violation",
                                  "policy_violation", "cyber_policy", "moderation",
                                  "responsible_ai", "敏感", "违规"};

std::string time_based_id() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  if (ms < 0) ms = 0;
  return fmt::format("resp_err_{}", ms);
}

}  // namespace

std::string upstream_status_code(std::uint16_t status) { return fmt::format("upstream_{}", status); }

Json classify_upstream_error(std::uint16_t status, std::optional<std::string_view> body,
                             const SessionStore* store) {
  std::string id = store != nullptr ? new_response_id() : time_based_id();
  std::string message = fmt::format("Upstream returned {}", status);
  std::string code = upstream_status_code(status);

  if (body && !body->empty()) {
    Json parsed = Json::parse(*body, nullptr, false);
    if (parsed.is_discarded()) {
      message = std::string(utf8_prefix(*body, 500));
    } else {
      const Json* error = member(parsed, "error");
      const Json& object = error != nullptr ? *error : parsed;
      if (const std::string* m = string_member(object, "message")) {
        message = *m;
      } else if (const std::string* d = string_member(object, "detail")) {
        message = *d;
      }
      if (const std::string* c = string_member(object, "code")) {
        code = *c;
      } else if (const std::string* t = string_member(object, "type")) {
        code = *t;
      }
    }
  }

  if (status == 400) {
    std::string lower = ascii_lower(message);
    bool pair = lower.find("image_url") != std::string::npos && contains_any(lower, kImagePairWords);
    if (contains_any(lower, kContextEnglish) || contains_any(message, kContextChinese)) {
      message = std::string(kContextOverflowMessage);
      code = "context_length_exceeded";
    } else if (contains_any(lower, kImageEnglish) || pair || contains_any(message, kImageChinese)) {
      message = std::string(kImageUnsupportedMessage);
      code = "image_unsupported";
    }
  }

  std::string lower_code = ascii_lower(code);
  std::string lower_message = ascii_lower(message);
  std::string result;
  bool known = false;
  for (auto k : kKnownCodes) known = known || lower_code == k;
  if (known) {
    result = code;
  } else if (status == 429 || contains_any(lower_code, kQuotaWords) || contains_any(lower_message, kQuotaWords)) {
    result = "rate_limit_exceeded";
  } else if (status == 503 || status == 529 || contains_any(lower_code, kOverloadWords) ||
             contains_any(lower_message, kOverloadWords)) {
    result = "server_overloaded";
  } else if (contains_any(lower_code, kPolicyWords) || contains_any(lower_message, kPolicyWords)) {
    result = "cyber_policy";
  } else {
    result = code.empty() ? upstream_status_code(status) : code;
  }

  Json failure = Json::object();
  failure["error"] = Json::object();
  failure["error"]["code"] = std::move(result);
  failure["error"]["message"] = std::move(message);
  failure["id"] = std::move(id);
  failure["object"] = "response";
  failure["output"] = Json::array();
  failure["status"] = "failed";
  return failure;
}

}  // namespace vantreel::services::codex_proxy
