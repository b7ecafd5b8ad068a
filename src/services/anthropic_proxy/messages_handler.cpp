#include "services/anthropic_proxy/messages_handler.hpp"

#include "services/codex_proxy/json.hpp"
#include "services/codex_proxy/server/relay_config.hpp"
#include "services/codex_proxy/server/streaming.hpp"
#include "services/codex_proxy/server/upstream_call.hpp"
#include "services/tool_config/relay_paths.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"

namespace vantreel::services::anthropic_proxy {

namespace {

using codex_proxy::server::InboundRequest;
using codex_proxy::Json;
using codex_proxy::server::ProxyReply;

constexpr std::string_view kTarget = "vantreel_core::services::anthropic_proxy::messages_handler";

ProxyReply anthropic_error(unsigned status, std::string_view type, std::string_view message) {
  Json error = Json::object();
  error["message"] = message;
  error["type"] = type;
  Json body = Json::object();
  body["error"] = std::move(error);
  body["type"] = "error";
  return ProxyReply::json(status, codex_proxy::compact(body));
}

std::optional<std::string> non_empty_text(const nlohmann::json& file, const char* key) {
  auto it = file.find(key);
  if (it == file.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

bool presents_gateway_key(const InboundRequest& request, const std::string& key) {
  if (codex_proxy::server::bearer_matches(request, key)) return true;
  auto api_key = request.header("x-api-key");
  return api_key && codex_proxy::server::constant_time_equal(*api_key, key);
}

bool header_text_ok(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

}  // namespace

std::optional<ClaudeDesktopRelay> read_claude_desktop_relay() {
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  auto file = tool_config::read_json_file(*home / ".vantreel" / "claudedesktop.json");
  if (!file || !file->is_object()) return std::nullopt;
  auto base = non_empty_text(*file, "baseUrl");
  auto key = non_empty_text(*file, "apiKey");
  if (!base || !key) return std::nullopt;
  return ClaudeDesktopRelay{*base, *key, non_empty_text(*file, "actualModel"), non_empty_text(*file, "gatewayKey")};
}

std::string messages_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string url(base_url);
  if (url.find("/messages") != std::string::npos) return url;
  if (url.ends_with("/v1")) return url + "/messages";
  return url + "/v1/messages";
}

Awaitable<ProxyReply> handle_messages(codex_proxy::server::ProxyState state, InboundRequest request) {
  auto parsed = codex_proxy::server::parse_json_text(request.body);
  if (!parsed)
    co_return anthropic_error(400, "invalid_request_error", fmt::format("Invalid JSON body: {}", parsed.error()));
  Json body = std::move(*parsed);

  auto relay = read_claude_desktop_relay();
  if (!relay)
    co_return anthropic_error(
        503, "service_unavailable",
        "No active model configured in Vantreel for Claude Desktop. Open Vantreel and apply a model.");
  if (!relay->gateway_key) co_return anthropic_error(401, "authentication_error", kNoGatewayKeyMessage);
  if (!presents_gateway_key(request, *relay->gateway_key))
    co_return anthropic_error(401, "authentication_error", "The request does not carry the gateway key.");

  if (relay->actual_model) {
    const std::string* model = body.is_object() ? codex_proxy::string_member(body, "model") : nullptr;
    std::string current = model ? *model : std::string();
    if (current != *relay->actual_model) {
      if (!body.is_object() && !body.is_null())
        co_return anthropic_error(400, "invalid_request_error", "Invalid JSON body: expected an object");
      log::infof(kTarget, "[AnthropicProxy] Model ID rewrite: {} → {}", current, *relay->actual_model);
      body["model"] = *relay->actual_model;
    }
  }
  if (body.is_object()) {
    if (auto config = body.find("output_config"); config != body.end() && config->is_object()) {
      if (auto effort = config->find("effort"); effort != config->end() && *effort == "xhigh") {
        log::info(kTarget, "[AnthropicProxy] Reasoning effort remap: xhigh → high");
        *effort = "high";
      }
    }
  }
  codex_proxy::sort_keys(body);
  const Json* stream_member = body.is_object() ? codex_proxy::member(body, "stream") : nullptr;
  bool stream = stream_member && stream_member->is_boolean() && stream_member->get<bool>();

  codex_proxy::server::UpstreamRequest upstream;
  upstream.url = messages_url(relay->base_url);
  upstream.headers = {{"Content-Type", "application/json"},
                      {"x-api-key", relay->api_key},
                      {"Authorization", "Bearer " + relay->api_key},
                      {"anthropic-version", "2023-06-01"},
                      {"Accept", stream ? "text/event-stream" : "application/json"}};
  upstream.body = codex_proxy::compact(body);
  auto answer = co_await codex_proxy::server::send_upstream(state, std::move(upstream));
  if (!answer.ok()) {
    log::errorf(kTarget, "[AnthropicProxy] Upstream connect error: {}", answer.head.bytes);
    co_return anthropic_error(502, "upstream_connect_error", answer.head.bytes);
  }
  std::string content_type = "application/json";
  if (answer.head.content_type && header_text_ok(*answer.head.content_type)) content_type = *answer.head.content_type;
  co_return codex_proxy::server::relay_body_response(state, std::move(answer.transfer), static_cast<unsigned>(answer.head.status),
                                             {{"Content-Type", content_type}});
}

}  // namespace vantreel::services::anthropic_proxy
