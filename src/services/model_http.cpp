#include "services/model_http.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "services/curl_handles.hpp"

namespace vantreel::services {

namespace {

struct Transfer {
  HttpAnswer answer;
  std::optional<long> current_status;
  bool head_done = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A status line starts a new head (1xx interim answers and redirects each bring their own).
    auto sp = line.find(' ');
    long code = 0;
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
    }
    t->current_status = code;
  } else if ((line == "\r\n" || line == "\n") && t->current_status && *t->current_status >= 200) {
    if (!t->head_done) {
      t->head_done = true;
      t->answer.head_at = std::chrono::steady_clock::now();
      t->answer.status = *t->current_status;
    }
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->answer.body.append(data, size * count);
  return size * count;
}

// Control characters (a line break above all) would let a value start a header of its own.
bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}


}  // namespace

Result<HttpAnswer> http_exchange(const HttpExchange& request) {
  ensure_curl_global();
  CurlEasy easy(curl_easy_init());
  if (!easy) return make_error("failed to create the HTTP client");
  CURL* h = easy.get();

  char errbuf[CURL_ERROR_SIZE] = {};
  Transfer t;
  CurlSlist headers;
  for (const auto& [name, value] : request.headers) {
    // The value itself stays out of the text: it may be a key.
    if (!is_valid_header_value(name) || !is_valid_header_value(value))
      return make_error(fmt::format("invalid value for the request header {}", name));
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return make_error("failed to build the request headers");
    (void)headers.release();
    headers.reset(next);
  }

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // The URL is taken as written: no scheme guessing, so "api.example.com/v1" is refused.
  CurlUrl url(curl_url());
  if (!url) return make_error("failed to create the HTTP client");
  if (CURLUcode uc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0); uc != CURLUE_OK)
    return make_error(fmt::format("URL rejected: {}", curl_url_strerror(uc)));
  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // A client that cannot take the timeout still works, only without a limit.
  (void)curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  if (!t.head_done) {
    if (rc == CURLE_OK) {
      // A transfer that ended cleanly always had a head; take curl's view of it.
      long code = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
      if (code == 0) return make_error("no HTTP answer");
      t.answer.status = code;
      t.answer.head_at = std::chrono::steady_clock::now();
      t.head_done = true;
    } else {
      std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      return make_error(text);
    }
  }
  t.answer.body_complete = rc == CURLE_OK;
  return std::move(t.answer);
}

}  // namespace vantreel::services
