#include "services/local_llm/answer_head.hpp"

#include "services/local_llm/request_head.hpp"

#include <algorithm>

namespace vantreel::services::local_llm {

namespace {

// The end of the first head in `bytes` (past its blank line, "\r\n\r\n" or "\n\n"), or npos.
std::size_t head_end(std::string_view bytes) {
  std::size_t crlf = bytes.find("\r\n\r\n");
  std::size_t lf = bytes.find("\n\n");
  std::size_t a = crlf == std::string_view::npos ? crlf : crlf + 4;
  std::size_t b = lf == std::string_view::npos ? lf : lf + 2;
  return std::min(a, b);
}

// The status code of an answer's first line ("HTTP/1.1 200 OK"); 0 when it has none.
int status_code(std::string_view head) {
  std::size_t sp = head.find(' ');
  if (sp == std::string_view::npos || head.size() < sp + 4) return 0;
  int code = 0;
  for (std::size_t i = sp + 1; i < sp + 4; ++i) {
    if (head[i] < '0' || head[i] > '9') return 0;
    code = code * 10 + (head[i] - '0');
  }
  return code;
}

}  // namespace

std::string with_upstream_key(std::string_view head, std::string_view key) {
  return with_header_replaced(head, "authorization:", "Authorization: Bearer " + std::string(key) + "\r\n");
}

bool AnswerHeadCloser::feed(std::string_view bytes, std::string& out) {
  if (done_) {
    out.append(bytes);
    return true;
  }
  held_.append(bytes);
  while (!done_) {
    std::size_t end = head_end(held_);
    if (end == std::string::npos) {
      if (held_.size() > limit_) {  // not a head we can read: it goes on as it is
        out += held_;
        held_.clear();
        done_ = true;
      }
      break;
    }
    std::string_view head = std::string_view(held_).substr(0, end);
    int code = status_code(head);
    if (code >= 100 && code < 200) {
      out.append(head);  // an interim head; 101 hands the connection to another protocol
      done_ = code == 101;
    } else {
      out += with_connection_close(head);
      done_ = true;
    }
    held_.erase(0, end);
  }
  if (done_) {
    out += held_;
    held_.clear();
  }
  return done_;
}

void AnswerHeadCloser::flush(std::string& out) {
  out += held_;
  held_.clear();
}

}  // namespace vantreel::services::local_llm
