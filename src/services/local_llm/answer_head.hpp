#pragma once
// The heads the unified proxy changes on their way through a pipe: the request gets llama-server's
// key, and the answer says that the connection closes after it. Pure code over raw bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantreel::services::local_llm {

// A complete request head (ending in its blank line) with every Authorization header (and its
// folded continuation lines) replaced by "Authorization: Bearer {key}" before the blank line.
std::string with_upstream_key(std::string_view head, std::string_view key);

// Follows the start of an answer that the proxy pipes to a client: the final head (after any
// interim 1xx heads, which pass unchanged) goes on with "Connection: close" in place of its own
// Connection headers, since the proxy ends every piped connection after its answer. A 101 head
// (a protocol switch) goes on unchanged, and so does a head that grows past `limit` bytes
// without ending. After the final head every byte passes as it comes.
class AnswerHeadCloser {
 public:
  explicit AnswerHeadCloser(std::size_t limit = 64 * 1024) : limit_(limit) {}
  // Appends what may go on to `out`; true once the final head has gone by.
  bool feed(std::string_view bytes, std::string& out);
  // At the end of the answer: whatever is still held, unchanged.
  void flush(std::string& out);
  bool done() const { return done_; }

 private:
  std::size_t limit_;
  std::string held_;
  bool done_ = false;
};

}  // namespace vantreel::services::local_llm
