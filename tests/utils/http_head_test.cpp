#include "utils/http_head.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantreel::http_head {
namespace {

TEST(HttpHead, AmbiguousFramingIsNamed) {
  struct Case {
    const char* name;
    std::string head;
    std::optional<std::string_view> why;
  } cases[] = {
      {"plain", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n", std::nullopt},
      {"chunked alone", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", std::nullopt},
      {"line feeds alone", "POST / HTTP/1.1\nhost: a\ncontent-length: 2\n\n", std::nullopt},
      {"no headers", "GET / HTTP/1.1\r\n\r\n", std::nullopt},
      {"a value that names another header", "GET / HTTP/1.1\r\nX-Note: Host: b\r\nHost: a\r\n\r\n", std::nullopt},
      {"a length and a coding", "POST / HTTP/1.1\r\ncontent-LENGTH: 2\r\nTRANSFER-encoding: identity\r\n\r\n",
       "both Content-Length and Transfer-Encoding"},
      {"a coding written with a blank before its colon", "POST / HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding\t: chunked\r\n\r\n",
       "both Content-Length and Transfer-Encoding"},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", "more than one Host header"},
      {"a folded line", "GET / HTTP/1.1\r\nHost: a\r\nX: 1\r\n 2\r\n\r\n", "a folded header line"},
      {"a tab at the start of the first header line", "GET / HTTP/1.1\r\n\tHost: a\r\n\r\n", "a folded header line"},
      // Only the head counts: what follows its blank line is body.
      {"a body that looks like headers", "POST / HTTP/1.1\r\nContent-Length: 30\r\n\r\nHost: b\r\nTransfer-Encoding: x\r\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ambiguous_framing(c.head), c.why);
  }
}

}  // namespace
}  // namespace vantreel::http_head
