#include "services/model_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <boost/url/url_view.hpp>

#include <cctype>

namespace vantreel::services {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_web_scheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

unsigned default_port_of(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

// What a URL parser of the web does before parsing: leading and trailing C0 controls and spaces
// are dropped, and tabs and line breaks anywhere are removed.
std::string web_url_input(std::string_view s) {
  auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!s.empty() && c0_or_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && c0_or_space(s.back())) s.remove_suffix(1);
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

std::string_view trim_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_absolute_url(std::string_view text) {
  std::string input = web_url_input(text);
  auto parsed = boost::urls::parse_uri(input);
  if (!parsed) return false;
  std::string scheme = lower(parsed->scheme());
  if (is_web_scheme(scheme) && (!parsed->has_authority() || parsed->encoded_host().empty())) return false;
  return true;
}

std::string ping_probe_url(std::string_view url) {
  std::string input = web_url_input(url);
  auto parsed = boost::urls::parse_uri(input);
  if (!parsed) return std::string(url);
  std::string scheme = lower(parsed->scheme());
  std::string host(parsed->encoded_host());
  if (is_web_scheme(scheme)) host = lower(host);
  std::string out = scheme + "://" + host;
  if (parsed->has_port() && !parsed->port().empty()) {
    unsigned port = parsed->port_number();
    if (port == 0 && parsed->port().find_first_not_of('0') != std::string_view::npos) return std::string(url);
    if (port != default_port_of(scheme)) out += ":" + std::to_string(port);
  }
  return out;
}

std::string openai_chat_url(std::string_view base_url) {
  if (base_url.find("/chat/completions") != std::string_view::npos) return std::string(base_url);
  return std::string(trim_trailing_slashes(base_url)) + "/chat/completions";
}

std::string anthropic_messages_url(std::string_view anthropic_url) {
  if (anthropic_url.find("/messages") != std::string_view::npos) return std::string(anthropic_url);
  return std::string(trim_trailing_slashes(anthropic_url)) + "/v1/messages";
}

}  // namespace vantreel::services
