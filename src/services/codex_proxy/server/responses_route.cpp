#include "services/codex_proxy/server/responses_route.hpp"

#include "services/codex_proxy/server/compaction.hpp"
#include "services/codex_proxy/server/error_reply.hpp"
#include "services/codex_proxy/errors.hpp"
#include "services/codex_proxy/ids.hpp"
#include "services/codex_proxy/non_stream.hpp"
#include "services/codex_proxy/protocol_converter.hpp"
#include "services/codex_proxy/server/relay_config.hpp"
#include "services/codex_proxy/sse.hpp"
#include "services/codex_proxy/server/streaming.hpp"
#include "services/codex_proxy/server/trace.hpp"
#include "services/codex_proxy/server/upstream_call.hpp"
#include "services/codex_proxy/usage.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

// g++ 12 pairs Asio's coroutine-frame operator delete with the wrong allocation function when it
// inlines a long coroutine (a false alarm: both come from Asio's frame allocator).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vantreel::services::codex_proxy::server {

namespace {

constexpr std::string_view kTarget = "vantreel_core::services::codex_proxy::server";

bool bool_member_or(const Json& body, std::string_view key, bool fallback) {
  const Json* m = body.is_object() ? member(body, key) : nullptr;
  return m && m->is_boolean() ? m->get<bool>() : fallback;
}

std::optional<std::string> string_or_none(const Json& body, std::string_view key) {
  const std::string* s = body.is_object() ? string_member(body, key) : nullptr;
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

bool has_compaction_trigger(const Json& body) {
  const Json* input = body.is_object() ? member(body, "input") : nullptr;
  if (!input || !input->is_array()) return false;
  for (const auto& item : *input)
    if (item.is_object())
      if (const std::string* type = string_member(item, "type"); type && *type == "compaction_trigger") return true;
  return false;
}

Json trace_headers(bool stream) {
  return Json{{"accept", stream ? "text/event-stream" : "application/json"}, {"authorization", "[REDACTED]"}};
}

// What both HTTP roads share once the request is built: the transport failure and the non-2xx
// branches. Nothing when the answer is a 2xx (the road goes on with `answer`).
struct RoadNames {
  const char* connect_line;
  const char* status_line;
};

Awaitable<std::optional<ProxyReply>> fail_unless_success(UpstreamHead& answer, const ProxyState& state,
                                                         const TraceHandle& trace, const RoadNames& names,
                                                         const std::optional<std::string>& real_model,
                                                         const std::string& url, bool want_stream, bool road_stream,
                                                         const std::string& key,
                                                         std::optional<std::string> read_already) {
  const SessionStore* store = state.store.get();
  if (!answer.ok()) {
    const std::string& text = answer.head.bytes;
    log::errorf(kTarget, fmt::runtime(names.connect_line), text);
    trace_write_json(trace, "3-upstream-error", Json{{"kind", "connect_error"}, {"message", text}});
    trace_write_summary(trace, real_model, url, std::nullopt, "connect_error", want_stream);
    Json failure = classify_upstream_error(502, error_object_text("connect_error", text), store);
    co_return error_response(failure, 502, road_stream);
  }
  int status = answer.head.status;
  if (!answer.success()) {
    // (No co_await inside a conditional expression: g++ 12 destroys its temporaries twice.)
    std::string text;
    if (read_already) {
      text = std::move(*read_already);
    } else {
      auto read = read_capped_body_text(*answer.transfer);
      text = co_await std::move(read);
    }
    // A provider may quote the key it refused: the log never carries it.
    log::errorf(kTarget, fmt::runtime(names.status_line), status, log_excerpt(mask_secrets_in_text(text, key)));
    trace_write_text(trace, "3-upstream-error.txt", text);
    trace_write_summary(trace, real_model, url, static_cast<std::uint16_t>(status), "upstream_error", want_stream);
    Json failure = classify_upstream_error(static_cast<std::uint16_t>(status), text, store, requested_wait(answer));
    co_return error_response(failure, status >= 400 && status <= 599 ? status : 502, road_stream);
  }
  trace_write_summary(trace, real_model, url, static_cast<std::uint16_t>(status), "ok", want_stream);
  co_return std::nullopt;
}

Awaitable<ProxyReply> conversion_road(const ProxyState& state, Json body, const CodexRelayConfig& config,
                                      const std::optional<std::string>& user_agent,
                                      std::optional<std::string> client_model, const TraceHandle& trace,
                                      bool want_stream) {
  const SessionStore* store = state.store.get();
  ToolNameMap tool_names;
  auto converted = convert_responses_request(body, *state.store, &tool_names);
  if (!converted) co_return ProxyReply::json(400, error_object_text("invalid_request", converted.error()));
  Json chat = std::move(*converted);
  std::string url = upstream_chat_url(config.base_url);
  std::vector<Json> messages;
  if (const Json* m = member(chat, "messages"); m && m->is_array()) messages.assign(m->begin(), m->end());
  bool upstream_stream = bool_member_or(chat, "stream", true);
  if (trace)  // the record copies the whole request: made only for a trace
    trace_write_json(trace, "2-upstream-request",
                     Json{{"body", chat}, {"headers", trace_headers(upstream_stream)}, {"url", url}});

  auto send = send_chat_request(state, url, config.api_key, upstream_stream, user_agent, std::move(chat));
  ChatAnswer sent = co_await std::move(send);
  UpstreamHead& answer = sent.upstream;
  static constexpr RoadNames kNames{"[CodexProxy] Upstream connect error: {}", "[CodexProxy] Upstream {}: {}"};
  auto failed = co_await fail_unless_success(answer, state, trace, kNames, config.actual_model, url, want_stream,
                                             upstream_stream, config.api_key, std::move(sent.error_text));
  if (failed) co_return std::move(*failed);

  bool store_flag = bool_member_or(body, "store", true);
  const std::string conversation = string_or_none(body, "prompt_cache_key").value_or(std::string());
  if (upstream_stream)
    co_return stream_responses_sse(state, std::move(answer.transfer), std::move(messages), std::move(client_model),
                                   store_flag, std::move(tool_names), conversation);

  auto whole = co_await read_whole_body(*answer.transfer, state.options.upstream_body_cap);
  if (!whole) {
    log::errorf(kTarget, "[CodexProxy] Upstream body read failed: {}", whole.error());
    co_return ProxyReply::json(502, compact(classify_upstream_error(502, whole.error(), store)));
  }
  auto parsed = parse_json_text(utf8::to_valid(*whole));
  if (!parsed) {
    log::errorf(kTarget, "[CodexProxy] Upstream response not valid JSON: {}", parsed.error());
    std::string text =
        error_object_text("upstream_invalid_json", fmt::format("Upstream returned non-JSON body: {}", parsed.error()));
    co_return ProxyReply::json(502, compact(classify_upstream_error(502, text, store)));
  }
  Json response =
      chat_completion_to_response(*parsed, std::move(messages), *state.store, client_model, store_flag, tool_names,
                                  conversation);
  co_return ProxyReply::json(200, compact(response));
}

Awaitable<ProxyReply> passthrough_road(const ProxyState& state, const Json& body, const CodexRelayConfig& config,
                                       const std::optional<std::string>& user_agent,
                                       std::optional<std::string> client_model, const TraceHandle& trace) {
  bool stream = bool_member_or(body, "stream", true);
  std::string url = normalize_base_url(config.base_url) + "/responses";
  if (trace)
    trace_write_json(trace, "2-upstream-request",
                     Json{{"body", body},
                          {"headers", trace_headers(stream)},
                          {"url", url},
                          {"wire", "responses-passthrough"}});
  auto request = json_post(url, config.api_key, stream, user_agent, body);
  UpstreamHead answer = co_await send_upstream(state, std::move(request));
  static constexpr RoadNames kNames{"[CodexProxy] Passthrough upstream connect error: {}",
                                    "[CodexProxy] Passthrough upstream {}: {}"};
  const std::optional<std::string> real_model = string_or_none(body, "model");
  auto failed = co_await fail_unless_success(answer, state, trace, kNames, real_model, url, stream, stream,
                                             config.api_key, std::nullopt);
  if (failed) co_return std::move(*failed);

  if (stream) co_return passthrough_sse_response(state, std::move(answer.transfer), std::move(client_model));
  auto whole = co_await read_whole_body(*answer.transfer, state.options.upstream_body_cap);
  if (!whole) {
    log::errorf(kTarget, "[CodexProxy] Passthrough body read failed: {}", whole.error());
    co_return ProxyReply::json(502, compact(classify_upstream_error(502, whole.error(), nullptr)));
  }
  std::string text = utf8::to_valid(*whole);
  Json parsed = parse_bounded(text);
  if (parsed.is_discarded()) co_return passthrough_plain_response(std::move(text));
  if (client_model) restore_client_model(parsed, *client_model);
  sort_keys(parsed);
  co_return ProxyReply::json(200, compact(parsed));
}

Awaitable<ProxyReply> compaction_road(const ProxyState& state, Json body, const CodexRelayConfig& config,
                                      std::optional<std::string> user_agent) {
  auto op = compact_with(std::move(body), std::move(user_agent), state, true, config);
  auto outcome = co_await std::move(op);
  if (auto* reply = std::get_if<ProxyReply>(&outcome)) co_return std::move(*reply);
  auto& summary = std::get<CompactionSummary>(outcome);
  std::string body_text;
  for (auto& [type, data] : completed_response_events(new_response_id(), compaction_item(summary.summary),
                                                      map_usage(summary.usage)))
    append_sse_event(body_text, type, data);
  co_return ProxyReply::event_stream(std::move(body_text));
}

}  // namespace

Awaitable<ProxyReply> handle_responses(ProxyState state, InboundRequest request) {
  auto user_agent = usable_user_agent(request);
  Result<Json> parsed = parse_json_text(request.body);
  if (!parsed) co_return ProxyReply::json(400, error_object_text("invalid_json", parsed.error()));
  Json body = std::move(*parsed);
  bool want_stream = bool_member_or(body, "stream", true);

  auto relay = read_codex_relay_config(state.store.get(), want_stream);
  if (auto* refused = std::get_if<ProxyReply>(&relay)) co_return std::move(*refused);
  const CodexRelayConfig config = std::get<CodexRelayConfig>(relay);
  if (auto refused = refuse_foreign_bearer(request, config)) co_return std::move(*refused);

  std::optional<std::string> client_model = string_or_none(body, "model");
  TraceHandle trace = start_trace("responses", config.api_key, state.options.trace);
  if (trace)  // the record copies the whole request: made only for a trace
    trace_write_json(trace, "1-codex-request",
                     Json{{"body", body},
                          {"codex_sees_model", optional_text(client_model)},
                          {"real_upstream_model", optional_text(config.actual_model)},
                          {"want_stream", want_stream}});

  if (config.actual_model && !config.actual_model->empty()) {
    std::string current = client_model.value_or("");
    if (current != *config.actual_model) {
      if (!body.is_object() && !body.is_null())
        co_return ProxyReply::json(400, error_object_text("invalid_json", "Request body must be a JSON object"));
      log::infof(kTarget, "[CodexProxy] Model ID rewrite: {} → {}", current, *config.actual_model);
      body["model"] = *config.actual_model;
    }
  }

  Awaitable<ProxyReply> road =
      config.responses_passthrough ? passthrough_road(state, body, config, user_agent, std::move(client_model), trace)
      : has_compaction_trigger(body)
          ? compaction_road(state, std::move(body), config, user_agent)
          : conversion_road(state, std::move(body), config, user_agent, std::move(client_model), trace, want_stream);
  co_return co_await std::move(road);
}

}  // namespace vantreel::services::codex_proxy::server
