#pragma once
// The agent's model client: one streamed call of OpenAI Chat or Anthropic Messages over libcurl.
//
// `stream_llm` blocks its thread (run it on the blocking pool) and reports the pieces of the
// answer to the sink as they arrive. A stop request ends the transfer at once (the transfer loop
// looks at the token at least every 100 ms and is woken by it). A connect failure, 429 or 5xx is
// tried again, at most `max_retries` times, only while no byte of an answer has arrived; once one
// has, a failure ends the call. A stream silent for `idle_timeout` fails. Error texts never hold
// the API key: it is masked wherever a provider echoes it.
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/chat_message.hpp"
#include "services/agent/llm_stream.hpp"
#include "services/agent/tool_catalogue.hpp"
#include "utils/result.hpp"

namespace vantreel::services::agent {

inline constexpr std::string_view kCancelledByUser = "Cancelled by user";

struct LlmEndpoint {
  LlmProtocol protocol = LlmProtocol::OpenAiChat;
  std::string url;      // the full endpoint (".../chat/completions" or ".../v1/messages")
  std::string api_key;  // deciphered
  std::string model;
};

struct LlmClientOptions {
  int max_retries = 3;
  std::chrono::milliseconds retry_backoff{1000};  // times the attempt number
  std::chrono::milliseconds idle_timeout{120'000};
  std::chrono::milliseconds connect_timeout{30'000};
  long max_tokens = 8192;
};

// The request body: the system prompt, the history in the protocol's form, the tools, streaming.
nlohmann::json build_llm_body(const LlmEndpoint& endpoint, std::string_view system,
                              const std::vector<records::Message>& history, const std::vector<ToolDefinition>& tools,
                              const LlmClientOptions& options = {});

// Failures: kCancelledByUser when stopped, else a text for the model's API (key masked).
Result<LlmReply> stream_llm(const LlmEndpoint& endpoint, const std::string& body, const StreamSink& sink,
                            std::stop_token stop, const LlmClientOptions& options = {});

// `text` with every occurrence of `secret` replaced (nothing happens for a short secret).
std::string mask_secret(std::string text, std::string_view secret);

}  // namespace vantreel::services::agent
