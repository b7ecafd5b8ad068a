#pragma once
// The two endpoint probes of a configured model: a short prompt over the OpenAI or Anthropic
// protocol (the model test) and a HEAD request to the endpoint's origin (the ping). Both are
// blocking and belong on the blocking pool.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/reply_records.hpp"

namespace vantreel::services {

// Searched for in an Anthropic request URL: this provider takes the key as a bearer token.
inline constexpr std::string_view kBearerAnthropicHost = "openrouter.ai";

struct ProbeTimeouts {
  std::chrono::milliseconds test{30000};         // whole test request, body included
  std::chrono::milliseconds ping_request{5000};  // the ping's single request
};

// What a probe reads of a model.
struct ProbeModel {
  std::string name;
  std::optional<std::string> model_id;
  std::string base_url;
  std::string api_key;  // plain or enveloped
  std::optional<std::string> anthropic_url;
};

// Exactly "anthropic" selects the Anthropic request; every other text the OpenAI one.
inline bool is_anthropic_protocol(std::string_view protocol) { return protocol == "anthropic"; }

// The request body of a test, compact, members in ascending key order.
std::string test_request_body(bool anthropic, const std::optional<std::string>& model_id, std::string_view prompt);

// Sends the test prompt; `started` is when the test began (the key is deciphered after it).
// Latencies are whole milliseconds: 0 when nothing was sent, -1 when no HTTP answer came.
// `status`, when given, receives the HTTP status of an answer (left alone when none came).
records::ModelTestResult run_model_test(const ProbeModel& model, std::string_view prompt, std::string_view protocol,
                           std::chrono::steady_clock::time_point started, const ProbeTimeouts& timeouts = {},
                           std::optional<std::uint32_t>* status = nullptr);

// An answer of this status says the endpoint, as configured, would fail a chat (4xx, 5xx).
inline bool is_failing_status(std::uint32_t status) { return status >= 400; }

// Sends the HEAD request to the origin of the model's base URL (else its Anthropic URL).
records::PingResult run_ping(const ProbeModel& model, const ProbeTimeouts& timeouts = {});

// Reply text of a 2xx test answer (already parsed JSON text); "No response" when none is found.
std::string extract_reply_text(bool anthropic, std::string_view body);

}  // namespace vantreel::services
