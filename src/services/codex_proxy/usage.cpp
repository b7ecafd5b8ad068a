#include "services/codex_proxy/usage.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>

namespace vantreel::services::codex_proxy {
namespace {

// A count: a JSON number that is a whole, non-negative integer written without fraction.
std::optional<std::uint64_t> count_at(const Json& usage, std::string_view outer, std::string_view inner) {
  const Json* value = member(usage, outer);
  if (value != nullptr && !inner.empty()) value = member(*value, inner);
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto v = value->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

struct Source {
  std::string_view outer;
  std::string_view inner;
};

// Codex reads every count as a signed 64-bit number: larger ones would fail its parse.
constexpr std::uint64_t kMaxCount = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::uint64_t first_count(const Json& usage, std::initializer_list<Source> sources) {
  for (const auto& s : sources) {
    if (auto c = count_at(usage, s.outer, s.inner)) return std::min(*c, kMaxCount);
  }
  return 0;
}

}  // namespace

Json map_usage(const Json* usage_in) {
  static const Json kEmpty = Json::object();
  const Json& usage = usage_in != nullptr && usage_in->is_object() ? *usage_in : kEmpty;

  std::uint64_t input = first_count(usage, {{"input_tokens", ""}, {"prompt_tokens", ""}});
  std::uint64_t cached = first_count(usage, {{"input_tokens_details", "cached_tokens"},
                                             {"prompt_tokens_details", "cached_tokens"},
                                             {"cached_tokens", ""},
                                             {"prompt_cache_hit_tokens", ""},
                                             {"cache_read_input_tokens", ""}});
  std::uint64_t input_audio = first_count(usage, {{"input_tokens_details", "audio_tokens"},
                                                  {"prompt_tokens_details", "audio_tokens"}});
  std::uint64_t output = first_count(usage, {{"output_tokens", ""}, {"completion_tokens", ""}});
  std::uint64_t reasoning = first_count(usage, {{"output_tokens_details", "reasoning_tokens"},
                                                {"completion_tokens_details", "reasoning_tokens"},
                                                {"reasoning_tokens", ""}});
  std::uint64_t output_audio = first_count(usage, {{"output_tokens_details", "audio_tokens"},
                                                   {"completion_tokens_details", "audio_tokens"},
                                                   {"audio_tokens", ""}});
  std::uint64_t total;
  if (auto given = count_at(usage, "total_tokens", "")) {
    total = std::min(*given, kMaxCount);
  } else {
    total = input > kMaxCount - output ? kMaxCount : input + output;
  }

  Json out = Json::object();
  out["input_tokens"] = input;
  out["input_tokens_details"] = Json::object();
  out["input_tokens_details"]["audio_tokens"] = input_audio;
  out["input_tokens_details"]["cached_tokens"] = cached;
  out["output_tokens"] = output;
  out["output_tokens_details"] = Json::object();
  out["output_tokens_details"]["audio_tokens"] = output_audio;
  out["output_tokens_details"]["reasoning_tokens"] = reasoning;
  out["total_tokens"] = total;
  return out;
}

}  // namespace vantreel::services::codex_proxy
