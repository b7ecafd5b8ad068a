// The heads the proxy rewrites on a pipe: the answer's final head says the connection closes,
// wherever the bytes are split; the request's Authorization becomes llama-server's key.
#include "services/local_llm/answer_head.hpp"

#include <gtest/gtest.h>

namespace vantreel::services::local_llm {
namespace {

// The closer's output for `answer` fed in pieces of `step` bytes, then flushed.
std::string closed(std::string_view answer, std::size_t step, std::size_t limit = 64 * 1024) {
  AnswerHeadCloser closer(limit);
  std::string out;
  for (std::size_t i = 0; i < answer.size(); i += step) closer.feed(answer.substr(i, step), out);
  closer.flush(out);
  return out;
}

TEST(AnswerHead, TheFinalHeadSaysCloseWhereverItIsSplit) {
  struct Case {
    const char* name;
    std::string answer;
    std::string expected;
  } cases[] = {
      {"no Connection header", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"},
      {"keep-alive replaced", "HTTP/1.1 200 OK\r\nconnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"},
      {"an interim head passes, the final one is changed",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"a protocol switch is left alone", "HTTP/1.1 101 Switching Protocols\r\nConnection: upgrade\r\n\r\nHTTP/1.1 200 x\r\n\r\n",
       "HTTP/1.1 101 Switching Protocols\r\nConnection: upgrade\r\n\r\nHTTP/1.1 200 x\r\n\r\n"},
      {"a body that looks like a head is not touched",
       "HTTP/1.1 200 OK\r\nContent-Length: 24\r\n\r\nHTTP/1.1 200 OK\r\n\r\nabcd",
       "HTTP/1.1 200 OK\r\nContent-Length: 24\r\nConnection: close\r\n\r\nHTTP/1.1 200 OK\r\n\r\nabcd"},
      {"an answer cut inside its head passes as it came", "HTTP/1.1 200 OK\r\nContent-Le", "HTTP/1.1 200 OK\r\nContent-Le"},
  };
  for (const auto& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{7}, c.answer.size()}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", pieces of " << step);
      EXPECT_EQ(closed(c.answer, step), c.expected);
    }
  }
  // A head that never ends within the limit goes on unchanged.
  std::string endless = "HTTP/1.1 200 OK\r\nX: " + std::string(100, 'a');
  EXPECT_EQ(closed(endless, 10, 50), endless);
}

TEST(AnswerHead, TheRequestCarriesTheServersKeyOnly) {
  EXPECT_EQ(with_upstream_key("POST /v1/x HTTP/1.1\r\nAuthorization: Bearer theirs\r\n folded\r\nHost: a\r\n\r\nbody", "k"),
            "POST /v1/x HTTP/1.1\r\nHost: a\r\nAuthorization: Bearer k\r\n\r\nbody");
  EXPECT_EQ(with_upstream_key("GET / HTTP/1.1\r\nauthorization: a\r\nAUTHORIZATION: b\r\n\r\n", "k"),
            "GET / HTTP/1.1\r\nAuthorization: Bearer k\r\n\r\n");
  EXPECT_EQ(with_upstream_key("GET / HTTP/1.1\r\nX-Authorization: keep\r\n\r\n", "k"),
            "GET / HTTP/1.1\r\nX-Authorization: keep\r\nAuthorization: Bearer k\r\n\r\n");
}

}  // namespace
}  // namespace vantreel::services::local_llm
