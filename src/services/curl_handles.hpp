#pragma once
// What every libcurl easy transfer of the services needs: the one-time global set-up and owners
// for the handles it creates.
#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace vantreel::services {

inline void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlEasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

}  // namespace vantreel::services
