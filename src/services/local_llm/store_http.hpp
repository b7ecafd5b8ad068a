#pragma once
// The HTTP client of the model store and the engine installer: GET transfers whose bodies are
// handed to the caller piece by piece, run one or several at once on the calling thread (blocking:
// call it from the blocking pool). Redirects are followed up to a limit, HTTPS only unless the URL
// itself is plain HTTP (loopback tests), never from HTTPS down to HTTP. The caller's stop check is
// polled at least every poll interval, also while a stalled server sends nothing, so a pause or a
// cancel acts within that interval. An optional stall guard fails a transfer that stays below
// 1 byte/s for a while.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/result.hpp"

namespace vantreel::services::local_llm {

inline constexpr std::string_view kDownloadUserAgent = "Vantreel/1.1";
inline constexpr std::string_view kApiUserAgent = "Vantreel/3.0";

struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_range;  // the raw value
  // What the store says of the file itself, from any head on the way (the store's own answer
  // carries them before it redirects to its file host): its size, and its SHA-256 when the store
  // gives one (X-Linked-Etag of a large file: 64 hex digits, lower case here).
  std::optional<std::uint64_t> linked_size;
  std::optional<std::string> linked_sha256;
};

struct GetRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value", sent in this order
  long max_redirects = 10;
  std::chrono::milliseconds timeout{0};     // the whole request, body included; 0: none
  std::chrono::milliseconds stall_after{0}; // fail below 1 byte/s for this long; 0: no guard
  std::filesystem::path ca_file;
};

// How a transfer ended.
enum class GetEnd {
  Complete,  // the whole body arrived
  Stopped,   // a callback of the caller stopped it
  Short,     // the connection closed before the announced length
  TimedOut,  // the time limit passed
  Stalled,   // the stall guard fired
  Failed,    // anything else before or during the answer (see error)
};

struct GetOutcome {
  GetEnd end = GetEnd::Failed;
  std::string error;  // the client's text for Failed, Short, TimedOut and Stalled
  bool head_seen = false;
  ResponseHead head;
};

class StreamedGet {
 public:
  explicit StreamedGet(GetRequest request) : request_(std::move(request)) {}

  // The final head (after redirects), once; false stops the transfer.
  std::function<bool(const ResponseHead&)> on_head;
  // Each body piece after the head; false stops the transfer.
  std::function<bool(std::string_view)> on_data;
  // True stops the transfer; polled between pieces and while nothing arrives.
  std::function<bool()> should_stop;

  const GetRequest& request() const { return request_; }

 private:
  GetRequest request_;
};

// Runs the transfers at once until every one has ended; outcomes in the same order.
std::vector<GetOutcome> run_gets(const std::vector<StreamedGet*>& gets,
                                 std::chrono::milliseconds poll = std::chrono::milliseconds(50));
GetOutcome run_get(StreamedGet& get, std::chrono::milliseconds poll = std::chrono::milliseconds(50));

// A small answer read whole, up to `limit` bytes.
struct TextAnswer {
  long status = 0;
  std::string body;
};
// Fails when no complete answer arrived (the error is the client's text) or the body passes the limit.
Result<TextAnswer> fetch_text(GetRequest request, std::size_t limit = 8 * 1024 * 1024);

}  // namespace vantreel::services::local_llm
