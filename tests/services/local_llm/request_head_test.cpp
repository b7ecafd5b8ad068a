#include "services/local_llm/request_head.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantreel::services::local_llm {
namespace {

TEST(RequestHead, ContentLengthRules) {
  struct Case {
    const char* head;
    std::uint64_t want;
  } cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 10\r\n", 10},
      {"POST / HTTP/1.1\r\ncontent-length:5\r\n", 5},           // lower case, no blank
      {"POST / HTTP/1.1\r\nCONTENT-LENGTH:\t 7 \r\n", 7},       // any case, white space trimmed
      {"POST / HTTP/1.1\r\nContent-Length : 5\r\n", 0},          // a blank before the colon: not the header
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\n", 0},
      {"POST / HTTP/1.1\r\nContent-Length: -3\r\n", 0},
      {"POST / HTTP/1.1\r\nContent-Length: +12\r\n", 12},
      {"POST / HTTP/1.1\r\nContent-Length: 1 2\r\n", 0},
      {"POST / HTTP/1.1\r\nContent-Length: 9:99\r\n", 9},        // up to a second colon
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 8\r\n", 3},  // the first decides
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\nContent-Length: 8\r\n", 0},
      {"POST / HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n", 18446744073709551615ull},
      {"POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n", 0},  // past 64 bits
      {"POST / HTTP/1.1\nContent-Length: 4", 4},                  // bare LF, no line end
      {"POST / HTTP/1.1\r\nX-Content-Length: 4\r\n", 0},
      {"POST / HTTP/1.1\r\nHost: x\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(declared_content_length(c.head), c.want);
  }
}

TEST(RequestHead, HeadEndFoundWhereverTheBytesAreSplit) {
  const std::string request = "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nbody\r\n\r\n";
  const std::size_t want = request.find("\r\n\r\n") + 4;
  // Fed one byte at a time, and in two pieces split at every position.
  HeadEndScanner bytewise;
  std::optional<std::size_t> found;
  for (std::size_t n = 1; n <= request.size() && !found; ++n) found = bytewise.scan(std::string_view(request).substr(0, n));
  EXPECT_EQ(found, want);
  for (std::size_t split = 0; split <= request.size(); ++split) {
    SCOPED_TRACE(split);
    HeadEndScanner s;
    auto first = s.scan(std::string_view(request).substr(0, split));
    auto end = first ? first : s.scan(request);
    EXPECT_EQ(end, want);
  }
  HeadEndScanner none;
  EXPECT_EQ(none.scan("GET / HTTP/1.1\r\n\r"), std::nullopt);
  EXPECT_EQ(none.scan("GET / HTTP/1.1\r\n\r\n"), 18u);
}

TEST(RequestHead, RequestLineNeedsTwoWords) {
  struct Case {
    const char* request;
    std::optional<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"GET /v1/models HTTP/1.1\r\n\r\n", std::pair{"GET", "/v1/models"}},
      {"OPTIONS  \t/anthropic/v1/messages   HTTP/1.1\r\n", std::pair{"OPTIONS", "/anthropic/v1/messages"}},
      {"POST /x", std::pair{"POST", "/x"}},
      {"GET\r\nHost: a b\r\n\r\n", std::nullopt},   // one word; later lines do not count
      {"\r\nGET / HTTP/1.1\r\n\r\n", std::nullopt},  // an empty first line
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto line = parse_request_line(c.request);
    ASSERT_EQ(line.has_value(), c.want.has_value());
    if (line) {
      EXPECT_EQ(std::pair(line->method, line->path), *c.want);
    }
  }
}

TEST(RequestHead, HeaderLookupSkipsTheRequestLine) {
  std::string head = "GET /origin: HTTP/1.1\r\nHost:  127.0.0.1:8080 \r\norigin: http://localhost:5173\r\nOrigin: x\r\n";
  EXPECT_EQ(head_header(head, "Host"), "127.0.0.1:8080");
  EXPECT_EQ(head_header(head, "Origin"), "http://localhost:5173");
  EXPECT_EQ(head_header(head, "Referer"), std::nullopt);
  EXPECT_EQ(head_header("GET /origin:evil HTTP/1.1\r\n", "GET /origin"), std::nullopt);
}

TEST(RequestHead, OnlyLoopbackAndOurOwnPageMayCall) {
  struct Case {
    const char* origin;
    bool allowed;
  } origins[] = {
      {"vantreel://localhost", true},     {"http://127.0.0.1:5173", true},   {"http://localhost", true},
      {"https://LOCALHOST:8443", true},   {"http://[::1]:3000", true},       {"http://127.8.9.10:1", true},
      {"http://127.0.0.1.evil.com", false}, {"http://localhost.evil.com", false}, {"https://example.com", false},
      {"null", false},                    {"http://127.0.0.1:99999x", false}, {"vantreel://localhost.evil", false},
      {"http://10.0.0.1:8080", false},    {"file://", false},                {"", false},
  };
  for (const auto& c : origins) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(origin_allowed(c.origin), c.allowed);
  }
  struct HostCase {
    const char* host;
    bool allowed;
  } hosts[] = {
      {"127.0.0.1:8080", true}, {"localhost", true},         {"[::1]:8080", true},
      {"evil.example:8080", false}, {"127.0.0.1.nip.io", false}, {"0.0.0.0:8080", false}, {"192.168.1.5:8080", false},
  };
  for (const auto& c : hosts) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(host_allowed(c.host), c.allowed);
  }
}

TEST(RequestHead, ConnectionCloseReplacesTheClientsConnectionHeader) {
  struct Case {
    const char* name;
    std::string head, want;
  } cases[] = {
      {"none given", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"},
      {"keep-alive in any case, twice",
       "GET / HTTP/1.1\r\nCONNECTION: keep-alive\r\nHost: a\r\nconnection: x\r\n\r\n",
       "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"},
      {"a folded value goes with it", "GET / HTTP/1.1\r\nConnection: a,\r\n b\r\nX-Connection: k\r\n\r\n",
       "GET / HTTP/1.1\r\nX-Connection: k\r\nConnection: close\r\n\r\n"},
      {"bare line feeds", "GET / HTTP/1.1\nConnection: keep-alive\n\n", "GET / HTTP/1.1\nConnection: close\r\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(with_connection_close(c.head), c.want);
  }
}

// Every byte but the Connection headers passes unchanged, whatever the pieces; a later request
// from a foreign page stops the stream at its head.
TEST(RequestHead, ScreenFollowsRequestsOnAKeptAliveConnection) {
  const std::string allowed =
      "POST /v1/a HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello"
      "POST /v1/b HTTP/1.1\r\nTransfer-Encoding: chunked\r\nOrigin: http://localhost:5173\r\n\r\n"
      "4;ext=1\r\nwxyz\r\nA\r\n0123456789\r\n0\r\nX-Trailer: 1\r\n\r\n"
      "GET /v1/c HTTP/1.1\r\n\r\n";
  const std::string passed =
      "POST /v1/a HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello"
      "POST /v1/b HTTP/1.1\r\nTransfer-Encoding: chunked\r\nOrigin: http://localhost:5173\r\nConnection: close\r\n\r\n"
      "4;ext=1\r\nwxyz\r\nA\r\n0123456789\r\n0\r\nX-Trailer: 1\r\n\r\n"
      "GET /v1/c HTTP/1.1\r\nConnection: close\r\n\r\n";
  const std::string foreign = "POST /v1/d HTTP/1.1\r\nOrigin: https://evil.example\r\nContent-Length: 2\r\n\r\n{}";
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{7}, allowed.size() + foreign.size()}) {
    SCOPED_TRACE(step);
    RequestScreen screen(1024);
    std::string all = allowed + foreign, out;
    RequestScreen::State state = RequestScreen::State::Open;
    for (std::size_t at = 0; at < all.size() && state == RequestScreen::State::Open; at += step)
      state = screen.feed(std::string_view(all).substr(at, step), out);
    EXPECT_EQ(state, RequestScreen::State::Refused);
    EXPECT_EQ(out, passed);
    EXPECT_EQ(screen.refused_origin(), "https://evil.example");
  }
  struct Case {
    const char* name;
    std::string bytes;
    RequestScreen::State want;
  } cases[] = {
      {"a body that looks like a head is not read as one",
       "POST / HTTP/1.1\r\nContent-Length: 40\r\nConnection: close\r\n\r\nGET / HTTP/1.1\r\nOrigin: http://evil\r\n\r\n",
       RequestScreen::State::Open},
      {"a rebound host later on", "GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", RequestScreen::State::Refused},
      {"a head over the limit", "GET / HTTP/1.1\r\nX: " + std::string(2000, 'a'), RequestScreen::State::TooLarge},
      {"an ambiguous head later on",
       "GET / HTTP/1.1\r\n\r\nPOST / HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n",
       RequestScreen::State::Malformed},
      {"a chunk size that is none", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", RequestScreen::State::Malformed},
      {"after an upgrade the bytes are not read",
       "GET / HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\nOrigin: http://evil\r\n\r\n", RequestScreen::State::Open},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestScreen screen(1024);
    std::string out;
    EXPECT_EQ(screen.feed(c.bytes, out), c.want);
    if (c.want == RequestScreen::State::Open) {
      EXPECT_EQ(out, c.bytes);
    }
  }
}

}  // namespace
}  // namespace vantreel::services::local_llm
