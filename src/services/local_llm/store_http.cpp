#include "services/local_llm/store_http.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <fmt/format.h>

#include <memory>

#include "utils/platform/file_io.hpp"
#include "services/curl_handles.hpp"

namespace vantreel::services::local_llm {

namespace {

struct CurlMultiFree {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

bool is_followed_redirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return std::string(text);
}

// One transfer in flight: the caller's callbacks plus what the client learnt of the answer.
struct Job {
  StreamedGet* get = nullptr;
  CurlEasy easy;
  CurlSlist headers;
  char errbuf[CURL_ERROR_SIZE] = {};
  ResponseHead current;
  bool head_done = false;
  bool stopped = false;
  bool finished = false;
  bool stalled = false;
  std::chrono::steady_clock::time_point last_bytes = std::chrono::steady_clock::now();
  GetOutcome outcome;
};

// An ETag that is a SHA-256 (64 hex digits, quoted or not, maybe weak), in lower case.
std::optional<std::string> sha256_of_etag(std::string_view etag) {
  if (etag.starts_with("W/")) etag.remove_prefix(2);
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  if (etag.size() != 64) return std::nullopt;
  std::string out;
  for (char c : etag) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    out += c;
  }
  return out;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* j = static_cast<Job*>(user);
  std::string_view line(data, size * count);
  j->last_bytes = std::chrono::steady_clock::now();
  if (j->head_done) return size * count;  // trailers
  if (line.rfind("HTTP/", 0) == 0) {
    long code = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos)
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) code = code * 10 + (line[i] - '0');
    ResponseHead next;
    next.linked_size = j->current.linked_size;  // said by an earlier head of the chain
    next.linked_sha256 = j->current.linked_sha256;
    j->current = std::move(next);
    j->current.status = code;
  } else if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0) {
    j->current.content_length = parse_u64(line.substr(15));
  } else if (line.size() > 14 && strncasecmp(line.data(), "content-range:", 14) == 0) {
    j->current.content_range = trimmed(line.substr(14));
  } else if (line.size() > 14 && strncasecmp(line.data(), "x-linked-size:", 14) == 0) {
    j->current.linked_size = parse_u64(line.substr(14));
  } else if (line.size() > 14 && strncasecmp(line.data(), "x-linked-etag:", 14) == 0) {
    j->current.linked_sha256 = sha256_of_etag(trimmed(line.substr(14)));
  } else if ((line == "\r\n" || line == "\n") && j->current.status >= 200 && !is_followed_redirect(j->current.status)) {
    j->head_done = true;
    j->outcome.head_seen = true;
    j->outcome.head = j->current;
    if (j->get->on_head && !j->get->on_head(j->current)) {
      j->stopped = true;
      return 0;
    }
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* j = static_cast<Job*>(user);
  std::size_t n = size * count;
  j->last_bytes = std::chrono::steady_clock::now();
  if (!j->head_done) return n;  // the body of an answer that is not the final one
  if (j->get->should_stop && j->get->should_stop()) {
    j->stopped = true;
    return 0;
  }
  if (j->get->on_data && !j->get->on_data(std::string_view(data, n))) {
    j->stopped = true;
    return 0;
  }
  return n;
}

bool setup(Job& j) {
  const GetRequest& r = j.get->request();
  j.easy.reset(curl_easy_init());
  if (!j.easy) return false;
  CURL* h = j.easy.get();
  const char* protocols = r.url.rfind("http://", 0) == 0 ? "http,https" : "https";
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, r.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, r.max_redirects);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, j.errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &j);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &j);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);  // fewer, larger writes to disk
  if (r.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
  if (r.stall_after.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>((r.stall_after.count() + 999) / 1000));
  }
  if (!r.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, platform::path_text(r.ca_file).c_str());
  curl_slist* list = nullptr;
  for (const auto& line : r.headers) list = curl_slist_append(list, line.c_str());
  j.headers.reset(list);
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  return true;
}

void finish(Job& j, CURLcode rc) {
  j.finished = true;
  GetOutcome& o = j.outcome;
  std::string text = j.errbuf[0] ? std::string(j.errbuf) : std::string(curl_easy_strerror(rc));
  if (j.stalled) {
    o.end = GetEnd::Stalled;
    o.error = fmt::format("no data for {} ms", j.get->request().stall_after.count());
  } else if (j.stopped) {
    o.end = GetEnd::Stopped;
  } else if (rc == CURLE_OK) {
    o.end = GetEnd::Complete;
  } else if (rc == CURLE_PARTIAL_FILE) {
    o.end = GetEnd::Short;
    o.error = text;
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    const GetRequest& r = j.get->request();
    // The stall guard and the time limit share this code; the limit names its milliseconds.
    bool stall = r.stall_after.count() > 0 && text.find("than") != std::string::npos;
    o.end = stall ? GetEnd::Stalled : GetEnd::TimedOut;
    o.error = text;
  } else {
    o.end = GetEnd::Failed;
    o.error = text;
  }
}

}  // namespace

std::vector<GetOutcome> run_gets(const std::vector<StreamedGet*>& gets, std::chrono::milliseconds poll) {
  ensure_curl_global();
  std::vector<std::unique_ptr<Job>> jobs;
  std::unique_ptr<CURLM, CurlMultiFree> multi(curl_multi_init());
  for (StreamedGet* g : gets) {
    auto j = std::make_unique<Job>();
    j->get = g;
    if (!multi || !setup(*j) || curl_multi_add_handle(multi.get(), j->easy.get()) != CURLM_OK) {
      j->finished = true;
      j->outcome.error = "failed to create the HTTP client";
    }
    jobs.push_back(std::move(j));
  }
  auto job_of = [&](CURL* easy) -> Job* {
    for (auto& j : jobs)
      if (j->easy.get() == easy) return j.get();
    return nullptr;
  };
  auto pending = [&] {
    for (auto& j : jobs)
      if (!j->finished) return true;
    return false;
  };
  while (multi && pending()) {
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      if (Job* j = job_of(msg->easy_handle)) {
        curl_multi_remove_handle(multi.get(), j->easy.get());
        finish(*j, msg->data.result);
      }
    }
    // The caller's stop check and the stall guard, also for a transfer that receives nothing.
    // (libcurl's own low-speed check stays set as a backstop; it averages over a few seconds, so
    // after a burst it fires later than this one.)
    const auto now = std::chrono::steady_clock::now();
    for (auto& j : jobs) {
      if (j->finished) continue;
      const auto stall = j->get->request().stall_after;
      if (stall.count() > 0 && now - j->last_bytes >= stall) {
        j->stalled = true;
      } else if (!j->get->should_stop || !j->get->should_stop()) {
        continue;
      }
      curl_multi_remove_handle(multi.get(), j->easy.get());
      j->stopped = true;
      finish(*j, CURLE_ABORTED_BY_CALLBACK);
    }
    if (!pending()) break;
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(poll.count()), nullptr);
  }
  std::vector<GetOutcome> out;
  for (auto& j : jobs) out.push_back(std::move(j->outcome));
  return out;
}

GetOutcome run_get(StreamedGet& get, std::chrono::milliseconds poll) {
  std::vector<StreamedGet*> one{&get};
  return std::move(run_gets(one, poll).front());
}

Result<TextAnswer> fetch_text(GetRequest request, std::size_t limit) {
  StreamedGet get(std::move(request));
  TextAnswer answer;
  bool over = false;
  get.on_data = [&](std::string_view piece) {
    if (answer.body.size() + piece.size() > limit) {
      over = true;
      return false;
    }
    answer.body.append(piece);
    return true;
  };
  GetOutcome o = run_get(get);
  if (over) return make_error("the answer is too large");
  if (o.end != GetEnd::Complete) return make_error(o.error.empty() ? std::string("no answer") : o.error);
  answer.status = o.head.status;
  return answer;
}

}  // namespace vantreel::services::local_llm
