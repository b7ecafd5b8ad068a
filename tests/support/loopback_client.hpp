#pragma once
// A small HTTP/1.1 client for talking to the program's own loopback servers in tests and
// benchmarks: one request per connection, every read bounded in time.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantreel::testing {

using LoopbackHeaders = std::vector<std::pair<std::string, std::string>>;

struct LoopbackReply {
  int status = 0;  // 0: no reply (connection refused, timed out, broken before the head)
  LoopbackHeaders headers;
  std::string body;
  bool complete = false;  // the whole body arrived (false: cut or timed out)

  std::optional<std::string> header(std::string_view name) const;
};

struct LoopbackRequest {
  std::string method = "POST";
  std::string target = "/v1/responses";
  std::string body;
  LoopbackHeaders headers;   // Host is "127.0.0.1:PORT" unless given here
  bool json = true;          // adds Content-Type: application/json
};

LoopbackReply loopback_request(std::uint16_t port, const LoopbackRequest& request,
                               std::chrono::milliseconds bound = std::chrono::seconds(20));

// A request whose reply body is read piece by piece (event streams).
class LoopbackStream {
 public:
  LoopbackStream(std::uint16_t port, const LoopbackRequest& request);
  ~LoopbackStream();
  LoopbackStream(const LoopbackStream&) = delete;
  LoopbackStream& operator=(const LoopbackStream&) = delete;

  // Reads until the body holds `needle` (true), the body ends or `bound` passes (false).
  bool read_until(std::string_view needle, std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Reads to the end of the body (or until `bound`); true when it ended completely.
  bool read_to_end(std::chrono::milliseconds bound = std::chrono::seconds(20));
  int status() const;
  LoopbackHeaders headers() const;
  const std::string& body() const;
  bool ended() const;
  // Closes the connection at once (a client that goes away).
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantreel::testing
