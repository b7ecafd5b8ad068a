#include "services/agent/web_fetch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "services/agent/html_to_text.hpp"
#include "services/curl_handles.hpp"
#include "utils/utf8.hpp"
#include "utils/platform/charset.hpp"
#include "utils/platform/tcp.hpp"

namespace vantreel::services::agent {

namespace {

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
    "Safari/537.36";
constexpr std::string_view kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
constexpr std::string_view kAcceptLanguage = "en-US,en;q=0.9,zh-CN;q=0.8,zh;q=0.7";

// ---- charset ----

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The charset parameter of a Content-Type value, lower-cased, quotes removed.
std::string charset_of(std::string_view content_type) {
  std::size_t semi = content_type.find(';');
  while (semi != std::string_view::npos) {
    std::string_view rest = content_type.substr(semi + 1);
    std::size_t next = rest.find(';');
    std::string_view param = trim(rest.substr(0, next));
    std::size_t eq = param.find('=');
    if (eq != std::string_view::npos && ascii_lower(trim(param.substr(0, eq))) == "charset") {
      std::string_view value = trim(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return ascii_lower(value);
    }
    semi = next == std::string_view::npos ? next : semi + 1 + next;
  }
  return {};
}

bool is_utf8_label(std::string_view label) {
  return label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8";
}

// Labels that browsers read as windows-1252.
bool is_latin1_label(std::string_view label) {
  static constexpr std::string_view kLabels[] = {
      "iso-8859-1", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "latin1", "l1", "cp819", "ibm819",
      "iso-ir-100", "csisolatin1", "us-ascii", "ascii", "ansi_x3.4-1968", "cp1252", "windows-1252", "x-cp1252"};
  return std::find(std::begin(kLabels), std::end(kLabels), label) != std::end(kLabels);
}

// ---- the transfer ----


struct Transfer {
  CURL* easy = nullptr;
  const std::vector<std::string>* allowed = nullptr;
  bool via_proxy = false;  // this request goes to the user's proxy: its address is not judged
  bool refused_address = false;
  std::string body;
  std::size_t redirect_body = 0;  // bytes of a redirect answer, read and dropped
  std::size_t max_body = 0;
  bool over_cap = false;
  bool not_2xx = false;  // the final answer is no success: its body is not read
  std::stop_token stop;
};

bool is_2xx(long status) { return status >= 200 && status <= 299; }
bool is_3xx(long status) { return status >= 300 && status <= 399; }

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  std::size_t n = size * count;
  // A redirect is read to its end (libcurl tells where it points only after a whole answer).
  if (is_3xx(status)) {
    t->redirect_body += n;
    if (t->redirect_body > t->max_body) {
      t->over_cap = true;
      return 0;
    }
    return n;
  }
  if (!is_2xx(status)) {
    t->not_2xx = true;
    return 0;
  }
  if (t->body.size() + n > t->max_body) {
    t->over_cap = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// The address of a socket address as text ("" when it is no IP address).
std::string address_text(const curl_sockaddr& a) {
  using boost::asio::ip::tcp;
  if (a.family != tcp::v4().family() && a.family != tcp::v6().family()) return {};
  tcp::endpoint endpoint;
  if (a.addrlen > endpoint.capacity()) return {};
  std::memcpy(endpoint.data(), &a.addr, a.addrlen);
  endpoint.resize(a.addrlen);
  return endpoint.address().to_string();
}

// Called for every connection libcurl opens (the first one and those after a redirect), once the
// name is resolved and before anything is sent: a local address gets no socket.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  std::string ip = address_text(*address);
  bool allowed = t->via_proxy || std::find(t->allowed->begin(), t->allowed->end(), ip) != t->allowed->end();
  if (!allowed && is_local_or_link_local(ip)) {
    t->refused_address = true;
    return CURL_SOCKET_BAD;
  }
  platform::NativeSocket s = platform::open_socket(address->family, address->socktype, address->protocol);
  return s == platform::kNoSocket ? CURL_SOCKET_BAD : static_cast<curl_socket_t>(s);
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

std::string_view failure_kind(CURLcode rc, long last_status) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return "connect_failed (DNS/TLS/network)";
    case CURLE_TOO_MANY_REDIRECTS:
      return "too_many_redirects";
    default:
      // A failure after a redirect answer came from following it (a refused scheme, a bad target).
      return last_status >= 300 && last_status <= 399 ? "too_many_redirects" : "request_error";
  }
}

// ---- the user's proxy ----

std::string_view without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::optional<boost::asio::ip::address> ip_literal(std::string_view text) {
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(std::string(without_brackets(text)), ec);
  if (ec) return std::nullopt;
  return ip;
}

// Whether `ip` lies in `net`/`bits` (both of one family; a v4-mapped address counts as IPv4).
bool in_network(boost::asio::ip::address ip, boost::asio::ip::address net, unsigned bits) {
  auto plain = [](boost::asio::ip::address a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
      return boost::asio::ip::address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()));
    return a;
  };
  ip = plain(ip);
  net = plain(net);
  if (ip.is_v4() != net.is_v4()) return false;
  std::vector<unsigned char> a, b;
  if (ip.is_v4()) {
    auto x = ip.to_v4().to_bytes(), y = net.to_v4().to_bytes();
    a.assign(x.begin(), x.end());
    b.assign(y.begin(), y.end());
  } else {
    auto x = ip.to_v6().to_bytes(), y = net.to_v6().to_bytes();
    a.assign(x.begin(), x.end());
    b.assign(y.begin(), y.end());
  }
  const unsigned width = static_cast<unsigned>(a.size() * 8);
  if (bits == 0 || bits > width) bits = width;
  for (unsigned i = 0; i < bits; ++i) {
    unsigned byte = i / 8, mask = 0x80u >> (i % 8);
    if ((a[byte] & mask) != (b[byte] & mask)) return false;
  }
  return true;
}

bool names_match(std::string_view entry, std::string_view host) {
  if (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.empty()) return false;
  if (entry.size() > host.size()) return false;
  if (ascii_lower(host.substr(host.size() - entry.size())) != ascii_lower(entry)) return false;
  return entry.size() == host.size() || host[host.size() - entry.size() - 1] == '.';
}

// This machine's own answer for `host`: whether the name or literal leads to a loopback,
// unspecified or link-local address. A name that does not resolve here is not refused.
bool host_is_local(std::string_view host) {
  if (auto ip = ip_literal(host)) return is_local_or_link_local(ip->to_string());
  if (host.ends_with('.')) host.remove_suffix(1);  // the same name, written as a full one
  boost::asio::io_context io;
  boost::asio::ip::tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(std::string(host), "", boost::asio::ip::resolver_base::flags(), ec);
  if (ec) return false;
  for (const auto& entry : results)
    if (is_local_or_link_local(entry.endpoint().address().to_string())) return true;
  return false;
}

// The scheme and host of the URL in `u`; empty texts when it has none.
std::pair<std::string, std::string> scheme_and_host(CURLU* u) {
  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string out;
    if (curl_url_get(u, which, &text, 0) == CURLUE_OK && text) out = text;
    curl_free(text);
    return out;
  };
  return {ascii_lower(part(CURLUPART_SCHEME)), part(CURLUPART_HOST)};
}

ToolOutcome fetch_blocking(const std::string& url, const std::stop_token& stop, const WebFetchOptions& options) {
  ensure_curl_global();
  CurlEasy easy(curl_easy_init());
  if (!easy) return ToolOutcome::fail("Failed to create HTTP client: curl_easy_init failed");
  CURL* h = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  auto client_text = [&](CURLcode rc) { return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)); };

  CurlSlist headers;
  for (std::string_view line : {fmt::format("Accept: {}", kAccept), fmt::format("Accept-Language: {}", kAcceptLanguage)}) {
    curl_slist* next = curl_slist_append(headers.get(), std::string(line).c_str());
    if (!next) return ToolOutcome::fail("Failed to create HTTP client: out of memory");
    static_cast<void>(headers.release());  // now owned by `next`
    headers.reset(next);
  }

  CurlUrl parsed(curl_url());
  if (!parsed) return ToolOutcome::fail("Failed to create HTTP client: out of memory");
  if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK)
    return ToolOutcome::fail(fmt::format("web_fetch failed [request_error]: {}", curl_url_strerror(uc)));

  Transfer t;
  t.easy = h;
  t.max_body = options.max_body_bytes;
  t.stop = stop;
  t.allowed = &options.allowed_local_addresses;
  bool configured =
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_CURLU, parsed.get()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOPROXY, "") == CURLE_OK &&  // proxy_for has read no_proxy
      curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t) == CURLE_OK;
  if (!configured) return ToolOutcome::fail(fmt::format("Failed to create HTTP client: {}", client_text(CURLE_FAILED_INIT)));

  // One request per hop: each redirect target gets its own proxy choice and check.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  CURLcode rc = CURLE_OK;
  long status = 0, previous_status = 0;
  for (long hop = 0;; ++hop) {
    auto [scheme, host] = scheme_and_host(parsed.get());
    std::optional<std::string> proxy;
    if (scheme == "http" || scheme == "https") proxy = proxy_for(scheme, host, process_env);
    if (proxy && host_is_local(host)) return ToolOutcome::fail(std::string(kRefusedLocalAddress));
    t.via_proxy = proxy.has_value();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (curl_easy_setopt(h, CURLOPT_CURLU, parsed.get()) != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "") != CURLE_OK ||
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count()))) != CURLE_OK)
      return ToolOutcome::fail(fmt::format("Failed to create HTTP client: {}", client_text(CURLE_FAILED_INIT)));
    errbuf[0] = '\0';
    t.redirect_body = 0;
    rc = curl_easy_perform(h);
    if (t.refused_address) return ToolOutcome::fail(std::string(kRefusedLocalAddress));
    status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    if (rc != CURLE_OK || !is_3xx(status) || !next) break;
    if (hop >= options.max_redirects)
      return ToolOutcome::fail(fmt::format("web_fetch failed [too_many_redirects]: Maximum ({}) redirects followed",
                                           options.max_redirects));
    if (CURLUcode uc = curl_url_set(parsed.get(), CURLUPART_URL, next, 0); uc != CURLUE_OK)
      return ToolOutcome::fail(fmt::format("web_fetch failed [too_many_redirects]: {}", curl_url_strerror(uc)));
    previous_status = status;
  }
  // A request that got no answer after a redirect failed in following it.
  if (status == 0) status = previous_status;
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  std::string final_url = effective ? effective : url;

  if (t.not_2xx || (rc == CURLE_OK && !is_2xx(status)))
    return ToolOutcome::fail(
        fmt::format("HTTP {} {} (final URL: {})", status, http_reason_phrase(status), final_url));
  if (t.over_cap)
    return ToolOutcome::fail(fmt::format("Failed to read response: the body is larger than the {} MiB limit",
                                         options.max_body_bytes / (1024 * 1024)));
  if (rc == CURLE_ABORTED_BY_CALLBACK) return ToolOutcome::fail("web_fetch cancelled");
  if (rc != CURLE_OK) {
    // A 2xx head had arrived: the failure happened while the body came in.
    if (is_2xx(status)) return ToolOutcome::fail(fmt::format("Failed to read response: {}", client_text(rc)));
    return ToolOutcome::fail(fmt::format("web_fetch failed [{}]: {}", failure_kind(rc, status), client_text(rc)));
  }
  char* content_type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
  return ToolOutcome::ok(page_text(decode_body(t.body, content_type ? content_type : "")));
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> proxy_for(std::string_view scheme, std::string_view host, const EnvLookup& env) {
  std::optional<std::string> proxy;
  if (scheme == "http") {
    proxy = env("http_proxy");  // never HTTP_PROXY: a CGI program gets that one from a request header
  } else if (scheme == "https") {
    proxy = env("https_proxy");
    if (!proxy) proxy = env("HTTPS_PROXY");
  }
  if (!proxy) proxy = env("all_proxy");
  if (!proxy) proxy = env("ALL_PROXY");
  if (!proxy || proxy->empty()) return std::nullopt;
  std::optional<std::string> no_proxy = env("no_proxy");
  if (!no_proxy) no_proxy = env("NO_PROXY");
  if (no_proxy && no_proxy_covers(*no_proxy, host)) return std::nullopt;
  return proxy;
}

bool no_proxy_covers(std::string_view no_proxy, std::string_view host) {
  if (trim(no_proxy) == "*") return true;
  const std::optional<boost::asio::ip::address> host_ip = ip_literal(host);
  std::string_view name = without_brackets(host);
  if (!host_ip && !name.empty() && name.back() == '.') name.remove_suffix(1);
  constexpr std::string_view kSeparators = ", \t";
  std::size_t at = 0;
  while (at < no_proxy.size()) {
    std::size_t start = no_proxy.find_first_not_of(kSeparators, at);
    if (start == std::string_view::npos) break;
    std::size_t end = no_proxy.find_first_of(kSeparators, start);
    if (end == std::string_view::npos) end = no_proxy.size();
    std::string_view entry = no_proxy.substr(start, end - start);
    at = end;
    if (host_ip) {
      std::size_t slash = entry.find('/');
      unsigned bits = 0;
      if (slash != std::string_view::npos) {
        for (char c : entry.substr(slash + 1)) {
          if (c < '0' || c > '9' || bits > 128) {
            bits = 1000;  // no network length: the entry covers nothing
            break;
          }
          bits = bits * 10 + static_cast<unsigned>(c - '0');
        }
        if (bits > 128) continue;
      }
      auto net = ip_literal(entry.substr(0, slash));
      if (net && in_network(*host_ip, *net, bits)) return true;
    } else if (names_match(entry, name)) {
      return true;
    }
  }
  return false;
}

bool is_local_or_link_local(std::string_view address) {
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(std::string(address), ec);
  if (ec) return true;
  if (ip.is_v6() && ip.to_v6().is_v4_mapped())
    ip = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6());
  if (ip.is_loopback() || ip.is_unspecified()) return true;
  if (ip.is_v6()) return ip.to_v6().is_link_local();
  const auto bytes = ip.to_v4().to_bytes();
  return bytes[0] == 0 || bytes[0] == 127 || (bytes[0] == 169 && bytes[1] == 254);
}

std::string decode_body(std::string_view body, std::string_view content_type) {
  std::string label = charset_of(content_type);
  if (!is_utf8_label(label)) {
    std::string charset = is_latin1_label(label) ? "WINDOWS-1252" : label;
    if (auto decoded = platform::decode_charset(body, charset)) return std::move(*decoded);
  }
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  return utf8::to_valid(body);
}

std::string page_text(std::string_view decoded_body) {
  std::string text = utf8::collapse_white_space(html_to_text(decoded_body));
  if (text.size() <= kWebTextCap) return text;
  return fmt::format("{}...\n[Truncated: {} chars total]", utf8::prefix(text, kWebTextCap), text.size());
}

Awaitable<ToolOutcome> fetch_web_page(Runtime& runtime, std::string url, std::stop_token stop,
                                      WebFetchOptions options) {
  if (url.empty()) co_return ToolOutcome::fail("URL is required");
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
    co_return ToolOutcome::fail("URL must start with http:// or https://");
  auto work = [url = std::move(url), stop = std::move(stop), options] { return fetch_blocking(url, stop, options); };
  auto op = runtime.run_blocking(std::move(work));
  co_return co_await std::move(op);
}

std::string_view http_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "Error";
  }
}

}  // namespace vantreel::services::agent
