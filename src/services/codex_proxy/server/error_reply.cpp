#include "services/codex_proxy/server/error_reply.hpp"

#include "services/codex_proxy/sse.hpp"

namespace vantreel::services::codex_proxy::server {

Json error_object(std::string_view code, std::string_view message) {
  Json inner = Json::object();
  inner["code"] = code;
  inner["message"] = message;
  Json outer = Json::object();
  outer["error"] = std::move(inner);
  return outer;
}

std::string error_object_text(std::string_view code, std::string_view message) {
  return compact(error_object(code, message));
}

ProxyReply error_response(const Json& failure, std::uint16_t status, bool stream) {
  if (!stream) return ProxyReply::json(status >= 100 && status <= 999 ? status : 502, compact(failure));

  std::string id = "resp_err";
  if (const std::string* s = failure.is_object() ? string_member(failure, "id") : nullptr) id = *s;

  // Members in byte order of their keys.
  Json created = Json::object();
  created["id"] = id;
  created["object"] = "response";
  created["output"] = Json::array();
  created["status"] = "in_progress";
  Json progress = Json::object();
  progress["id"] = id;
  progress["object"] = "response";
  progress["status"] = "in_progress";

  std::string body;
  append_sse_event(body, "response.created", Json{{"response", std::move(created)}, {"type", "response.created"}});
  append_sse_event(body, "response.in_progress",
                   Json{{"response", std::move(progress)}, {"type", "response.in_progress"}});
  append_sse_event(body, "response.failed", Json{{"response", failure}, {"type", "response.failed"}});
  return ProxyReply::event_stream(std::move(body));
}

}  // namespace vantreel::services::codex_proxy::server
