#include "services/codex_proxy/server/compaction.hpp"

#include "services/codex_proxy/server/error_reply.hpp"
#include "services/codex_proxy/errors.hpp"
#include "services/codex_proxy/ids.hpp"
#include "services/codex_proxy/protocol_converter.hpp"
#include "services/codex_proxy/server/trace.hpp"
#include "services/codex_proxy/server/upstream_call.hpp"
#include "utils/log.hpp"

namespace vantreel::services::codex_proxy::server {

namespace {

constexpr std::string_view kTarget = "vantreel_core::services::codex_proxy::server";

std::string parse_error_text(std::string_view message) {
  Json inner = Json::object();
  inner["message"] = message;
  inner["code"] = "parse_error";
  return compact(Json{{"error", std::move(inner)}});
}

}  // namespace

const std::string_view kCompactionSummaryPrompt =
    "Please write a concise summary of the conversation above. Preserve key decisions, pending tasks, code changes, "
    "file paths, and any important context the user will need to continue this work in a follow-up turn. Output only "
    "the summary, no preamble.";

Json compaction_item(const std::string& summary) {
  return Json{{"encrypted_content", summary}, {"type", "compaction"}};
}

Awaitable<std::variant<CompactionSummary, ProxyReply>> compact_with(Json body, std::optional<std::string> user_agent,
                                                                   const ProxyState& state, bool stream,
                                                                   const CodexRelayConfig& config) {
  using Out = std::variant<CompactionSummary, ProxyReply>;
  const SessionStore* store = state.store.get();

  if (config.actual_model && !config.actual_model->empty() && body.is_object()) {
    const std::string* model = string_member(body, "model");
    std::string current = model ? *model : std::string();
    if (current != *config.actual_model) {
      log::infof(kTarget, "[CodexProxy] (compact) Model ID rewrite: {} → {}", current, *config.actual_model);
      body["model"] = *config.actual_model;
    }
  }

  auto converted = convert_responses_request(body, *state.store);
  if (!converted) co_return Out(ProxyReply::json(400, error_object_text("invalid_request", converted.error())));
  Json chat = std::move(*converted);
  if (auto it = chat.find("messages"); it != chat.end() && it->is_array())
    it->push_back(Json{{"content", kCompactionSummaryPrompt}, {"role", "user"}});
  chat["stream"] = false;
  chat.erase("tools");
  chat.erase("tool_choice");
  chat.erase("stream_options");
  chat["max_tokens"] = 2048;
  sort_keys(chat);

  auto send = send_chat_request(state, upstream_chat_url(config.base_url), config.api_key, false, user_agent,
                                std::move(chat));
  ChatAnswer sent = co_await std::move(send);
  UpstreamHead& answer = sent.upstream;
  if (!answer.ok()) {
    log::errorf(kTarget, "[CodexProxy] (compact) Upstream connect error: {}", answer.head.bytes);
    Json failure = classify_upstream_error(502, error_object_text("connect_error", answer.head.bytes), store);
    co_return Out(error_response(failure, 502, stream));
  }
  int status = answer.head.status;
  if (!answer.success()) {
    const std::string text = sent.error_text.value_or(std::string());
    log::errorf(kTarget, "[CodexProxy] (compact) Upstream {}: {}", status,
                log_excerpt(mask_secrets_in_text(text, config.api_key)));
    Json failure = classify_upstream_error(static_cast<std::uint16_t>(status), text, store, requested_wait(answer));
    co_return Out(error_response(failure, status >= 400 && status <= 599 ? status : 502, stream));
  }

  auto whole = co_await read_whole_body(*answer.transfer, state.options.upstream_body_cap);
  Result<Json> parsed_or = whole ? parse_json_text(*whole) : Result<Json>(make_error(whole.error()));
  if (!parsed_or) {
    const std::string& reason = parsed_or.error();
    log::errorf(kTarget, "[CodexProxy] (compact) Upstream JSON parse failed: {}", reason);
    Json failure = classify_upstream_error(502, parse_error_text(reason), store);
    co_return Out(error_response(failure, 502, stream));
  }

  const Json& parsed = *parsed_or;
  CompactionSummary result;
  const Json* choices = parsed.is_object() ? member(parsed, "choices") : nullptr;
  if (choices && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
    if (const Json* message = member((*choices)[0], "message"); message && message->is_object())
      if (const std::string* content = string_member(*message, "content")) result.summary = *content;
  }
  if (result.summary.empty()) log::warn(kTarget, "[CodexProxy] (compact) Upstream returned empty summary content");
  if (const Json* usage = parsed.is_object() ? member(parsed, "usage") : nullptr) result.usage = *usage;
  co_return Out(std::move(result));
}

Awaitable<ProxyReply> responses_compact_endpoint(ProxyState state, InboundRequest request) {
  auto user_agent = usable_user_agent(request);
  Result<Json> parsed = parse_json_text(request.body);
  if (!parsed) co_return ProxyReply::json(400, error_object_text("invalid_json", parsed.error()));
  Json body = std::move(*parsed);
  auto relay = read_codex_relay_config(state.store.get(), false);
  if (auto* refused = std::get_if<ProxyReply>(&relay)) co_return std::move(*refused);
  const auto& config = std::get<CodexRelayConfig>(relay);
  if (auto refused = refuse_foreign_bearer(request, config)) co_return std::move(*refused);

  auto op = compact_with(std::move(body), std::move(user_agent), state, false, config);
  auto outcome = co_await std::move(op);
  if (auto* reply = std::get_if<ProxyReply>(&outcome)) co_return std::move(*reply);
  auto& summary = std::get<CompactionSummary>(outcome);
  Json reply = Json::object();
  reply["id"] = new_response_id();
  reply["object"] = "response.compaction";
  reply["output"] = Json::array({compaction_item(summary.summary)});
  reply["status"] = "completed";
  reply["usage"] = std::move(summary.usage);
  co_return ProxyReply::json(200, compact(reply));
}

std::vector<std::pair<std::string, Json>> completed_response_events(const std::string& id, Json item, Json usage) {
  std::vector<std::pair<std::string, Json>> events;
  Json created = Json::object();
  created["id"] = id;
  created["object"] = "response";
  created["output"] = Json::array();
  created["status"] = "in_progress";
  events.emplace_back("response.created", Json{{"response", std::move(created)}, {"type", "response.created"}});
  Json progress = Json::object();
  progress["id"] = id;
  progress["object"] = "response";
  progress["status"] = "in_progress";
  events.emplace_back("response.in_progress",
                      Json{{"response", std::move(progress)}, {"type", "response.in_progress"}});
  events.emplace_back("response.output_item.done", Json{{"item", item},
                                                         {"output_index", 0},
                                                         {"type", "response.output_item.done"}});
  Json done = Json::object();
  done["id"] = id;
  done["object"] = "response";
  done["output"] = Json::array({std::move(item)});
  done["status"] = "completed";
  done["usage"] = std::move(usage);
  events.emplace_back("response.completed", Json{{"response", std::move(done)}, {"type", "response.completed"}});
  return events;
}

}  // namespace vantreel::services::codex_proxy::server
