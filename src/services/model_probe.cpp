#include "services/model_probe.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "services/model_http.hpp"
#include "services/model_url.hpp"
#include "services/secret_envelope.hpp"

namespace vantreel::services {

namespace {

double whole_ms(std::chrono::steady_clock::duration d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

const nlohmann::json* member(const nlohmann::json* v, const char* key) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

const nlohmann::json* element0(const nlohmann::json* v) {
  if (!v || !v->is_array() || v->empty()) return nullptr;
  return &(*v)[0];
}

std::optional<std::string> choices_text(const nlohmann::json& root) {
  const nlohmann::json* c = member(member(element0(member(&root, "choices")), "message"), "content");
  if (c && c->is_string()) return c->get<std::string>();
  return std::nullopt;
}

}  // namespace

std::string test_request_body(bool anthropic, const std::optional<std::string>& model_id, std::string_view prompt) {
  nlohmann::json message = {{"role", "user"}, {"content", std::string(prompt)}};
  nlohmann::json body = {
      {"model", model_id.value_or("")},
      {"messages", nlohmann::json::array({message})},
      {"max_tokens", 100},
  };
  if (!anthropic) {
    body["stream"] = false;
    body["temperature"] = 0.7;
  }
  // Plain json keeps members sorted by key; a prompt with broken UTF-8 is sent with U+FFFD.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string extract_reply_text(bool anthropic, std::string_view body) {
  nlohmann::json root = nlohmann::json::parse(body, nullptr, false);
  if (root.is_discarded()) root = nullptr;
  if (anthropic) {
    const nlohmann::json* content = member(&root, "content");
    if (content && content->is_array() && !content->empty()) {
      for (const auto& block : *content) {
        const nlohmann::json* type = member(&block, "type");
        if (type && type->is_string() && type->get<std::string>() == "text") {
          const nlohmann::json* text = member(&block, "text");
          if (text && text->is_string()) return text->get<std::string>();
          break;
        }
      }
    }
  }
  if (auto t = choices_text(root)) return *t;
  return "No response";
}

records::ModelTestResult run_model_test(const ProbeModel& model, std::string_view prompt, std::string_view protocol,
                           std::chrono::steady_clock::time_point started, const ProbeTimeouts& timeouts,
                           std::optional<std::uint32_t>* status) {
  records::ModelTestResult out;
  out.protocol = std::string(protocol);
  const bool anthropic = is_anthropic_protocol(protocol);

  std::string key = decrypt_api_key(model.api_key);

  HttpExchange req;
  req.method = "POST";
  req.timeout = timeouts.test;
  req.headers.emplace_back("Content-Type", "application/json");
  if (!anthropic) {
    if (model.base_url.empty()) {
      out.error = "OpenAI URL not configured";
      return out;
    }
    req.url = openai_chat_url(model.base_url);
    req.headers.emplace_back("Authorization", "Bearer " + key);
  } else {
    if (!model.anthropic_url || model.anthropic_url->empty()) {
      out.error = "Anthropic URL not configured";
      return out;
    }
    req.url = anthropic_messages_url(*model.anthropic_url);
    if (req.url.find(kBearerAnthropicHost) != std::string::npos) {
      req.headers.emplace_back("Authorization", "Bearer " + key);
    } else {
      req.headers.emplace_back("x-api-key", key);
      req.headers.emplace_back("anthropic-version", "2023-06-01");
    }
  }
  req.body = test_request_body(anthropic, model.model_id, prompt);

  auto answer = http_exchange(req);
  for (auto& [name, value] : req.headers) std::fill(value.begin(), value.end(), '\0');
  std::fill(key.begin(), key.end(), '\0');
  if (!answer) {
    out.latency = -1;
    out.error = answer.error();
    return out;
  }
  out.latency = whole_ms(answer->head_at - started);
  if (status) *status = static_cast<std::uint32_t>(answer->status);
  if (answer->status < 200 || answer->status > 299) {
    out.error = fmt::format("HTTP {}: {}", answer->status, answer->body_complete ? answer->body : std::string());
    return out;
  }
  out.success = true;
  out.response = extract_reply_text(anthropic, answer->body_complete ? std::string_view(answer->body) : "");
  return out;
}

records::PingResult run_ping(const ProbeModel& model, const ProbeTimeouts& timeouts) {
  records::PingResult out;
  std::string chosen;
  if (!model.base_url.empty()) chosen = model.base_url;
  else if (model.anthropic_url && !model.anthropic_url->empty()) chosen = *model.anthropic_url;
  else {
    out.error = "No URL configured";
    return out;
  }
  out.url = ping_probe_url(chosen);

  HttpExchange req;
  req.method = "HEAD";
  req.url = out.url;
  req.timeout = timeouts.ping_request;
  auto started = std::chrono::steady_clock::now();
  auto answer = http_exchange(req);
  if (!answer) {
    out.latency = -1;
    out.error = answer.error();
    return out;
  }
  out.latency = whole_ms(answer->head_at - started);
  out.status = static_cast<std::uint32_t>(answer->status);
  out.success = true;
  return out;
}

}  // namespace vantreel::services
