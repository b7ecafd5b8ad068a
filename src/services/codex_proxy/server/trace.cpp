#include "services/codex_proxy/server/trace.hpp"

#include "services/tool_config/relay_paths.hpp"
#include "utils/fs.hpp"
#include "utils/utf8.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace vantreel::services::codex_proxy::server {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRedacted = "[REDACTED]";
constexpr std::array<std::string_view, 15> kTokenPrefixes = {
    "sk-", "sk_", "pk-", "rk-", "AIza", "ghp_", "gho_", "ghs_", "ghu_", "github_pat_",
    "xoxb-", "xoxp-", "xapp-", "AKIA", "ASIA"};
constexpr std::array<std::string_view, 25> kSecretNames = {
    "token", "cookie", "apikey", "secret", "passwd", "bearer", "api_key", "id_token", "password",
    "x_api_key", "set_cookie", "auth_token", "access_token", "bearer_token", "authorization",
    "refresh_token", "session_token", "client_secret", "authentication", "openai_api_key",
    "x_goog_api_key", "www_authenticate", "anthropic_api_key", "proxy_authenticate", "proxy_authorization"};

std::atomic<std::uint64_t> g_sequence{0};

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool secret_bearing(std::string_view key) {
  std::string k;
  k.reserve(key.size());
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    k.push_back(c == '-' ? '_' : c);
  }
  for (auto name : kSecretNames)
    if (k == name) return true;
  for (std::string_view part : {"api_key", "apikey", "secret", "access_token"})
    if (k.find(part) != std::string::npos) return true;
  return k.ends_with("_token");
}

void replace_all(std::string& text, std::string_view needle) {
  if (needle.empty()) return;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + kRedacted.size()))
    text.replace(at, needle.size(), kRedacted);
}


void write_owner_only(const fs::path& path, std::string_view text) {
  (void)write_file_atomic(path, text, fs::perms::owner_read | fs::perms::owner_write);
}

std::string pretty(const Json& value) {
  return value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

std::string mask_secrets_in_text(std::string_view text, std::string_view secret) {
  std::string out = looks_like_secret_token(text).value_or(std::string(text));
  replace_all(out, secret);
  return mask_url_query(out);
}

bool parse_trace_flag(std::optional<std::string_view> value) {
  if (!value || !utf8::is_valid(*value)) return false;
  std::string_view v = *value;
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  std::string lower;
  for (char c : v) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return lower == "1" || lower == "on" || lower == "yes" || lower == "true";
}

bool codex_trace_enabled() {
  static const bool enabled = [] {
    const char* v = std::getenv("VANTREEL_CODEX_TRACE");
    return parse_trace_flag(v ? std::optional<std::string_view>(v) : std::nullopt);
  }();
  return enabled;
}

TraceHandle start_trace(std::string_view name, std::string secret, std::optional<bool> enabled) {
  if (!enabled.value_or(codex_trace_enabled())) return std::nullopt;
  auto dir = tool_config::relay_dir();
  if (!dir) return std::nullopt;
  fs::path root = *dir / "codex-trace";
  std::uint64_t seq = g_sequence.fetch_add(1);
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long ms = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  fs::path folder = root / fmt::format("{}-{:04}-{}", ms, seq, name);
  if (!create_private_folders(folder)) return std::nullopt;
  std::error_code ec;
  // Owner-only: the records hold prompts and provider answers.
  for (const fs::path& p : {root, folder}) fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
  return Trace{std::move(folder), std::move(secret)};
}

void trace_write_json(const TraceHandle& trace, std::string_view name, const Json& value) {
  if (!trace) return;
  write_owner_only(trace->folder / (std::string(name) + ".json"), pretty(sorted_keys(redact_secrets(value, trace->secret))));
}

void trace_write_text(const TraceHandle& trace, std::string_view file_name, std::string_view text) {
  if (!trace) return;
  Json parsed = parse_bounded(text);
  std::string out = parsed.is_discarded() ? mask_secrets_in_text(text, trace->secret) : pretty(sorted_keys(redact_secrets(parsed, trace->secret)));
  write_owner_only(trace->folder / std::string(file_name), out);
}

void trace_write_summary(const TraceHandle& trace, const std::optional<std::string>& real_model,
                         std::string_view upstream_url, std::optional<std::uint16_t> status, std::string_view outcome,
                         bool stream) {
  if (!trace) return;
  Json summary = Json::object();
  summary["outcome"] = outcome;
  summary["real_model"] = real_model ? Json(*real_model) : Json(nullptr);
  summary["status"] = status ? Json(*status) : Json(nullptr);
  summary["stream"] = stream;
  summary["upstream_url"] = upstream_url;
  trace_write_json(trace, "summary", summary);
}

Json redact_secrets(const Json& value, std::string_view secret) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, member] : value.items())
      out[key] = secret_bearing(key) ? Json(kRedacted) : redact_secrets(member, secret);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& element : value) out.push_back(redact_secrets(element, secret));
    return out;
  }
  if (value.is_string()) return mask_secrets_in_text(value.get_ref<const std::string&>(), secret);
  return value;
}

std::optional<std::string> looks_like_secret_token(std::string_view text) {
  bool any = false;
  for (auto p : kTokenPrefixes) any = any || text.find(p) != std::string_view::npos;
  if (!any) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  bool replaced = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::string_view rest = text.substr(i);
    bool at_prefix = false;
    for (auto p : kTokenPrefixes) at_prefix = at_prefix || rest.starts_with(p);
    if (at_prefix) {
      std::size_t run = 0;
      while (run < rest.size() && is_token_char(rest[run])) ++run;
      if (run >= 16) {
        out += kRedacted;
        i += run;
        replaced = true;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  if (!replaced) return std::nullopt;
  return out;
}

std::string mask_url_query(std::string_view text) {
  if (!text.starts_with("http://") && !text.starts_with("https://")) return std::string(text);
  std::size_t q = text.find('?');
  if (q == std::string_view::npos) return std::string(text);
  std::size_t end = text.find('#', q);
  if (end == std::string_view::npos) end = text.size();
  std::string out(text.substr(0, q + 1));
  std::string_view query = text.substr(q + 1, end - q - 1);
  bool first = true;
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (!first) out.push_back('&');
    first = false;
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq + 1 == pair.size()) {
      out.append(pair);
    } else {
      out.append(pair.substr(0, eq + 1));
      out.append(kRedacted);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  out.append(text.substr(end));
  return out;
}

}  // namespace vantreel::services::codex_proxy::server
