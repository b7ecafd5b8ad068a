#include "services/codex_proxy/server/relay_config.hpp"

#include "services/codex_proxy/server/error_reply.hpp"
#include "services/codex_proxy/errors.hpp"
#include "services/secret_envelope.hpp"
#include "services/tool_config/relay_paths.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

#include <openssl/crypto.h>

namespace vantreel::services::codex_proxy::server {

namespace {

constexpr std::size_t kCappedBodyBytes = 16'384;

ProxyReply relay_failure(std::string_view code, std::string_view message, const SessionStore* store, bool stream) {
  Json failure = classify_upstream_error(503, error_object_text(code, message), store);
  return error_response(failure, 503, stream);
}

std::string text_member(const nlohmann::json& file, const char* key) {
  if (!file.is_object()) return {};
  auto it = file.find(key);
  if (it == file.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace

std::variant<CodexRelayConfig, ProxyReply> read_codex_relay_config(const SessionStore* store, bool stream) {
  auto dir = tool_config::relay_dir();
  if (!dir)
    return relay_failure("no_home_dir", "Could not resolve home directory to read Vantreel relay file.", store, stream);
  auto file = tool_config::read_json_file(*dir / "codex.json");
  if (!file)
    return relay_failure("no_active_model", "No active model configured in Vantreel. Open Vantreel and select a model.",
                         store, stream);
  CodexRelayConfig config;
  config.base_url = text_member(*file, "baseUrl");
  config.api_key = decrypt_api_key(text_member(*file, "apiKey"));  // a key in clear comes back as it is
  config.proxy_token = text_member(*file, "proxyToken");
  if (config.base_url.empty() || config.api_key.empty())
    return relay_failure("incomplete_relay", "Vantreel relay file is missing baseUrl or apiKey — re-apply a model.",
                         store, stream);
  if (file->is_object()) {
    for (const char* key : {"actualModel", "modelName"}) {
      auto it = file->find(key);
      if (it != file->end() && it->is_string()) {
        config.actual_model = it->get<std::string>();
        break;
      }
    }
    auto pass = file->find("responsesPassthrough");
    config.responses_passthrough = pass != file->end() && pass->is_boolean() && pass->get<bool>();
  }
  return config;
}

std::string normalize_base_url(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string_view last = base;
  if (auto slash = base.rfind('/'); slash != std::string_view::npos) last = base.substr(slash + 1);
  bool version = !last.empty() && last[0] == 'v';
  for (std::size_t i = 1; version && i < last.size(); ++i) version = last[i] >= '0' && last[i] <= '9';
  std::string out(base);
  if (!version) out += "/v1";
  return out;
}

std::string upstream_chat_url(std::string_view base) {
  std::string normalized = normalize_base_url(base);
  if (!normalized.empty() && normalized.find("api.openai.com") != std::string::npos)
    log::debug("vantreel_core::services::codex_proxy::server", "[CodexProxy] Routing to official OpenAI endpoint");
  return normalized + "/chat/completions";
}

Awaitable<std::string> read_capped_body_text(UpstreamTransfer& transfer) {
  std::string buffer;
  buffer.reserve(2048);
  while (buffer.size() < kCappedBodyBytes) {
    UpstreamEvent e = co_await transfer.next();
    if (e.kind != UpstreamEvent::Kind::Data) break;
    buffer.append(e.bytes, 0, std::min(kCappedBodyBytes - buffer.size(), e.bytes.size()));
  }
  co_return utf8::to_valid(buffer);
}

std::optional<std::string> usable_user_agent(const InboundRequest& request) {
  auto ua = request.header("User-Agent");
  if (!ua || ua->empty()) return std::nullopt;
  for (unsigned char c : *ua)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return std::string(*ua);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool bearer_matches(const InboundRequest& request, std::string_view key) {
  auto auth = request.header("Authorization");
  if (!auth) return false;
  std::string_view value = *auth;
  constexpr std::string_view kScheme = "Bearer ";
  if (value.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char k = kScheme[i];
    if (k >= 'A' && k <= 'Z') k = static_cast<char>(k - 'A' + 'a');
    if (c != k) return false;
  }
  return constant_time_equal(value.substr(kScheme.size()), key);
}

std::optional<ProxyReply> refuse_foreign_bearer(const InboundRequest& request, const CodexRelayConfig& config) {
  if (bearer_matches(request, config.proxy_token.empty() ? config.api_key : config.proxy_token)) return std::nullopt;
  return ProxyReply::json(
      401, error_object_text("invalid_api_key", "The request's bearer token is not the key of the applied model."));
}

}  // namespace vantreel::services::codex_proxy::server
