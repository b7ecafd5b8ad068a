#include "services/codex_proxy/errors.hpp"

#include "services/codex_proxy/ids.hpp"
#include "services/codex_proxy/json.hpp"
#include "services/codex_proxy/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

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
    "context length",  "context window",      "context_length",     "maximum context",      "input is too long",
    "too many tokens", "exceeds the maximum", "prompt is too long", "tokens exceed",        "tokens exceeded",
    // DashScope: "Range of input length should be [1, 204800]".
    "range of input length"};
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
// Codes Codex knows, passed on as they are.
constexpr std::string_view kKnownCodes[] = {"cyber_policy",
                                 "invalid_prompt",
                                 "server_overloaded",
                                 "usage_not_included",
                                 "rate_limit_exceeded",
                                 "context_length_exceeded",
                                 "insufficient_quota",
                                 "credit_balance_exhausted",
                                 "organization_spend_limit_exceeded",
                                 "project_spend_limit_exceeded"};
// Codes that say the request itself cannot be served as it stands: the proxy's own relay-file
// failures and an image sent to a text-only model. Retrying cannot help.
constexpr std::string_view kNeverRetriedCodes[] = {"image_unsupported", "no_active_model", "incomplete_relay",
                                        "no_home_dir"};
// Money, not pace: Codex shows these at once instead of retrying for minutes.
constexpr std::string_view kQuotaWords[] = {"insufficient_quota", "insufficient_credit", "quota_exceeded",
                                 "billing_hard_limit", "balance",             "credit_balance",
                                 "余额不足",           "欠费"};
constexpr std::string_view kRateLimitWords[] = {"rate_limit", "ratelimit", "rate-limit", "too_many_requests"};
constexpr std::string_view kOverloadWords[] = {"server_overloaded", "overloaded", "service_unavailable", "server_busy",
                                    "try_again_later"};
constexpr std::string_view kPolicyWords[] = {"content_policy", "content_filter", "safety_violation",
                                  "policy_violation", "cyber_policy", "moderation",
                                  "responsible_ai", "敏感", "违规"};

template <std::size_t N>
bool equals_any(std::string_view text, const std::string_view (&codes)[N]) {
  for (auto c : codes) {
    if (text == c) return true;
  }
  return false;
}

// What the status and texts of a failure say, before the code is chosen.
struct Failure {
  std::uint16_t status;
  std::string message;
  std::string code;
};

// The code for a failure, and for a context overflow or image input the message it is shown with.
void pick_code(Failure& f, bool any_status_is_a_request_error) {
  const bool request_error = any_status_is_a_request_error || f.status == 400 || f.status == 413 || f.status == 422;
  if (request_error) {
    std::string lower = ascii_lower(f.message);
    bool pair = lower.find("image_url") != std::string::npos && contains_any(lower, kImagePairWords);
    if (f.status == 413 || contains_any(lower, kContextEnglish) || contains_any(f.message, kContextChinese)) {
      f.message = std::string(kContextOverflowMessage);
      f.code = "context_length_exceeded";
      return;
    }
    if (contains_any(lower, kImageEnglish) || pair || contains_any(f.message, kImageChinese)) {
      f.message = std::string(kImageUnsupportedMessage);
      f.code = "invalid_prompt";
      return;
    }
  }
  const std::string lower_code = ascii_lower(f.code);
  const std::string lower_message = ascii_lower(f.message);
  if (equals_any(lower_code, kKnownCodes)) return;  // kept in its own letter case
  if (equals_any(lower_code, kNeverRetriedCodes)) {
    f.code = "invalid_prompt";
    return;
  }
  if (f.status == 402 || contains_any(lower_code, kQuotaWords) || contains_any(lower_message, kQuotaWords)) {
    f.code = "insufficient_quota";
    return;
  }
  if (f.status == 429 || contains_any(lower_code, kRateLimitWords) || contains_any(lower_message, kRateLimitWords)) {
    f.code = "rate_limit_exceeded";
    return;
  }
  if (f.status == 503 || f.status == 529 || contains_any(lower_code, kOverloadWords) ||
      contains_any(lower_message, kOverloadWords)) {
    // A transient overload stays retryable: Codex's own "server_is_overloaded" would end the turn.
    f.code = "server_overloaded";
    return;
  }
  if (contains_any(lower_code, kPolicyWords) || contains_any(lower_message, kPolicyWords)) {
    f.code = "cyber_policy";
    return;
  }
  if (f.status == 400 || f.status == 404 || f.status == 422) {
    // The same body would be refused again: end the turn with the provider's message.
    f.code = "invalid_prompt";
    return;
  }
  if (f.code.empty()) f.code = upstream_status_code(f.status);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a message names a wait the way Codex reads one: "try again in", a number (a fraction
// too), and "s", "ms" or "seconds", in any letter case. "Try again in 6m0s" names a wait Codex
// cannot read.
bool names_readable_wait(std::string_view message) {
  static constexpr std::string_view kPhrase = "try again in";
  const std::string lower = ascii_lower(message);
  for (std::size_t at = lower.find(kPhrase); at != std::string::npos; at = lower.find(kPhrase, at + 1)) {
    std::size_t i = at + kPhrase.size();
    while (i < lower.size() && is_space(lower[i])) ++i;
    const std::size_t digits = i;
    while (i < lower.size() && is_digit(lower[i])) ++i;
    if (i == digits) continue;
    if (i + 1 < lower.size() && lower[i] == '.' && is_digit(lower[i + 1])) {
      i += 2;
      while (i < lower.size() && is_digit(lower[i])) ++i;
    }
    while (i < lower.size() && is_space(lower[i])) ++i;
    if (i < lower.size() && lower[i] == 's') return true;
    if (lower.compare(i, 2, "ms") == 0) return true;
  }
  return false;
}

// "… Please try again in N seconds." after the provider's own sentence, which gets its full stop
// when it has none.
void add_wait(std::string& message, std::uint64_t seconds) {
  while (!message.empty() && is_space(message.back())) message.pop_back();
  const std::string_view text = message;
  const bool ended = text.ends_with('.') || text.ends_with('!') || text.ends_with('?') || text.ends_with("。") ||
                     text.ends_with("！") || text.ends_with("？");
  if (!message.empty()) message += ended ? " " : ". ";
  message += fmt::format("Please try again in {} seconds.", seconds);
}

// Codex waits as long as the message of a rate limit says ("try again in N seconds") and for no
// other code: a 429 or 503 whose provider named a wait is a rate limit with that wait, whatever
// code its body gave (a provider's "rate_limit_exceeded" or "server_overloaded" included). A
// code that ends the turn (quota, a request that can never succeed) stays: no wait can help.
void choose_code(Failure& f, bool any_status_is_a_request_error, std::optional<std::uint64_t> retry_after) {
  pick_code(f, any_status_is_a_request_error);
  if (!retry_after || (f.status != 429 && f.status != 503)) return;
  const std::string lower_code = ascii_lower(f.code);
  if (lower_code != "rate_limit_exceeded" && lower_code != "server_overloaded") return;
  f.code = "rate_limit_exceeded";
  // A wait the provider wrote in a form Codex reads is kept; else ours goes after it.
  if (!names_readable_wait(f.message)) add_wait(f.message, *retry_after);
}

// The message and code a provider's error body carries.
void read_error_body(std::string_view body, Failure& f) {
  Json parsed = parse_bounded(body);
  if (parsed.is_discarded()) {
    f.message = std::string(utf8_prefix(body, 500));
    return;
  }
  const Json* error = member(parsed, "error");
  const Json& object = error != nullptr ? *error : parsed;
  if (const std::string* m = string_member(object, "message")) {
    f.message = *m;
  } else if (const std::string* d = string_member(object, "detail")) {
    f.message = *d;
  } else if (error != nullptr && error->is_string()) {
    f.message = error->get<std::string>();
  }
  if (const std::string* c = string_member(object, "code")) {
    f.code = *c;
  } else if (const std::string* t = string_member(object, "type")) {
    f.code = *t;
  }
}

Json failure_object(std::string id, Failure f) {
  Json failure = Json::object();
  failure["error"] = Json::object();
  failure["error"]["code"] = std::move(f.code);
  failure["error"]["message"] = std::move(f.message);
  failure["id"] = std::move(id);
  failure["object"] = "response";
  failure["output"] = Json::array();
  failure["status"] = "failed";
  return failure;
}

std::string time_based_id() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  if (ms < 0) ms = 0;
  return fmt::format("resp_err_{}", ms);
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" as Unix seconds.
std::optional<std::int64_t> http_date_seconds(const std::string& text) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char weekday[4] = {}, month[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d", weekday, &day, month, &year, &hour, &minute, &second) != 7) {
    return std::nullopt;
  }
  unsigned m = 0;
  for (unsigned i = 0; i < 12; ++i) {
    if (kMonths[i] == month) m = i + 1;
  }
  if (m == 0 || day < 1 || day > 31 || year < 1970 || hour > 23 || minute > 59 || second > 60 || hour < 0 ||
      minute < 0 || second < 0) {
    return std::nullopt;
  }
  return days_from_civil(year, m, static_cast<unsigned>(day)) * 86400 + hour * 3600 + minute * 60 + second;
}

// Seconds in "12", "1.5", "6m0s", "250ms" or "1h2m3s"; nothing for anything else.
std::optional<double> duration_seconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double total = 0;
  bool units = false;
  while (!text.empty()) {
    std::size_t n = 0;
    while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
    if (n == 0) return std::nullopt;
    const std::string number(text.substr(0, n));
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size()) return std::nullopt;
    text.remove_prefix(n);
    if (text.empty()) {
      if (units) return std::nullopt;  // "1m30": a number without its unit
      return value;
    }
    units = true;
    if (text.starts_with("ms")) {
      total += value / 1000;
      text.remove_prefix(2);
    } else if (text[0] == 's' || text[0] == 'm' || text[0] == 'h') {
      total += value * (text[0] == 's' ? 1 : text[0] == 'm' ? 60 : 3600);
      text.remove_prefix(1);
    } else {
      return std::nullopt;
    }
  }
  return total;
}

}  // namespace

std::optional<std::uint64_t> retry_delay_seconds(const std::vector<std::pair<std::string, std::string>>& headers,
                                                 std::chrono::system_clock::time_point now) {
  const std::int64_t now_seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  auto whole = [](double seconds) -> std::optional<std::uint64_t> {
    if (!(seconds >= 0) || seconds > 1e9) return std::nullopt;
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(seconds)));
  };
  for (const auto& [name, value] : headers) {
    if (name != "retry-after") continue;
    if (auto seconds = duration_seconds(value)) return whole(*seconds);
    if (auto at = http_date_seconds(value)) return whole(static_cast<double>(std::max<std::int64_t>(0, *at - now_seconds)));
  }
  std::optional<std::uint64_t> longest;
  for (const auto& [name, value] : headers) {
    if (!name.starts_with("x-ratelimit-reset")) continue;
    auto seconds = duration_seconds(value);
    if (!seconds) continue;
    // A number of the size of a Unix time is the moment of the reset.
    if (*seconds > 1e9) *seconds = std::max<double>(0, *seconds - static_cast<double>(now_seconds));
    if (auto s = whole(*seconds); s && (!longest || *s > *longest)) longest = s;
  }
  return longest;
}

std::string upstream_status_code(std::uint16_t status) { return fmt::format("upstream_{}", status); }

Json classify_upstream_error(std::uint16_t status, std::optional<std::string_view> body,
                             const SessionStore* store, std::optional<std::uint64_t> retry_after_seconds) {
  std::string id = store != nullptr ? new_response_id() : time_based_id();
  Failure f{status, fmt::format("Upstream returned {}", status), upstream_status_code(status)};
  if (body && !body->empty()) read_error_body(*body, f);
  choose_code(f, false, retry_after_seconds);
  return failure_object(std::move(id), std::move(f));
}

Json classify_stream_error(const Json& error) {
  // The status the error would have had as a reply, when it says; else a server error.
  std::uint16_t status = 500;
  for (const char* key : {"code", "status", "status_code"}) {
    const Json* value = member(error, key);
    if (value != nullptr && value->is_number_integer()) {
      auto n = value->get<std::int64_t>();
      if (n >= 400 && n <= 599) {
        status = static_cast<std::uint16_t>(n);
        break;
      }
    }
  }
  Failure f{status, "Upstream reported an error inside the stream", upstream_status_code(status)};
  if (const std::string* text = error.is_string() ? &error.get_ref<const std::string&>() : nullptr) {
    if (!text->empty()) f.message = *text;
  } else {
    read_error_body(compact(Json::object({{"error", error}})), f);
  }
  // Whatever its status, an error that names a context overflow or image input is one.
  choose_code(f, true, std::nullopt);
  return failure_object(new_response_id(), std::move(f));
}

bool error_names_parameter(std::uint16_t status, std::string_view body, std::string_view parameter) {
  if (status != 400 && status != 422) return false;
  if (parameter.empty()) return false;
  Failure f{status, std::string(), std::string()};
  read_error_body(body, f);
  const std::string needle = ascii_lower(parameter);
  // The message may quote the whole body (or a JSON path such as "body.stream_options").
  return ascii_lower(f.message).find(needle) != std::string::npos ||
         ascii_lower(f.code).find(needle) != std::string::npos ||
         ascii_lower(utf8_prefix(body, 4096)).find(needle) != std::string::npos;
}

}  // namespace vantreel::services::codex_proxy
