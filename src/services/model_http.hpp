#pragma once
// One blocking HTTP exchange through libcurl, as the model registry's probes and feed need it:
// a fresh client per call, a total timeout, and the moment the final response head arrived.
// Call it from the blocking pool, never from a run-time worker.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "utils/result.hpp"

namespace vantreel::services {

struct HttpExchange {
  std::string method = "GET";  // "GET", "POST" or "HEAD"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;
  std::chrono::milliseconds timeout{30000};  // connect, send, head and body together
};

struct HttpAnswer {
  long status = 0;
  std::chrono::steady_clock::time_point head_at;  // when the final response head was complete
  std::string body;
  bool body_complete = false;  // false: the transfer broke or timed out after the head
};

// Fails only when no HTTP answer arrived; the error is the client's own description.
Result<HttpAnswer> http_exchange(const HttpExchange& request);

}  // namespace vantreel::services
