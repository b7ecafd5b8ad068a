#include "services/agent/llm_client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "services/codex_proxy/sse.hpp"
#include "services/curl_handles.hpp"
#include "utils/json_string.hpp"

namespace vantreel::services::agent {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxErrorBody = 64 * 1024;
// How often a transfer or a pause looks at its stop token. They look rather than being woken
// by a std::stop_callback: with the MinGW standard library, a stop_callback's destructor can
// sleep for ever when a stop on another thread is running the callback at that moment (the
// semaphore it waits on loses the wake-up), and a stop that came just as a transfer ended then
// left the turn unfinished for good.
constexpr long kPollMs = 50;

json block_json(const records::ContentBlock& block) {
  return std::visit(
      [](const auto& b) -> json {
        using B = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<B, records::TextBlock>) {
          return {{"type", "text"}, {"text", b.text}};
        } else if constexpr (std::is_same_v<B, records::ToolUseBlock>) {
          return {{"type", "tool_use"}, {"id", b.id}, {"name", b.name}, {"input", json::parse(b.input.dump())}};
        } else if constexpr (std::is_same_v<B, records::ToolResultBlock>) {
          return {{"type", "tool_result"}, {"tool_use_id", b.tool_use_id}, {"content", b.content}};
        } else {
          json j = {{"type", "thinking"}, {"thinking", b.thinking}};
          if (b.signature) j["signature"] = *b.signature;
          return j;
        }
      },
      block);
}

json anthropic_messages(const std::vector<records::Message>& history) {
  json out = json::array();
  for (const auto& m : history) {
    json msg = {{"role", m.role == "assistant" ? "assistant" : "user"}};
    if (const auto* text = std::get_if<std::string>(&m.content)) {
      msg["content"] = *text;
    } else {
      json blocks = json::array();
      for (const auto& b : std::get<std::vector<records::ContentBlock>>(m.content)) {
        // A thinking block goes back only with its signature (the API refuses it otherwise).
        if (const auto* t = std::get_if<records::ThinkingBlock>(&b); t && !t->signature) continue;
        blocks.push_back(block_json(b));
      }
      if (blocks.empty()) continue;
      msg["content"] = std::move(blocks);
    }
    out.push_back(std::move(msg));
  }
  return out;
}

json openai_messages(std::string_view system, const std::vector<records::Message>& history) {
  json out = json::array();
  out.push_back({{"role", "system"}, {"content", system}});
  for (const auto& m : history) {
    std::string role = m.role == "assistant" ? "assistant" : "user";
    if (const auto* text = std::get_if<std::string>(&m.content)) {
      out.push_back({{"role", role}, {"content", *text}});
      continue;
    }
    std::string text;
    json calls = json::array();
    std::vector<json> results;
    for (const auto& b : std::get<std::vector<records::ContentBlock>>(m.content)) {
      if (const auto* t = std::get_if<records::TextBlock>(&b)) text += t->text;
      if (const auto* u = std::get_if<records::ToolUseBlock>(&b))
        calls.push_back({{"id", u->id},
                         {"type", "function"},
                         {"function", {{"name", u->name}, {"arguments", u->input.dump()}}}});
      if (const auto* r = std::get_if<records::ToolResultBlock>(&b))
        results.push_back({{"role", "tool"}, {"tool_call_id", r->tool_use_id}, {"content", r->content}});
    }
    for (auto& r : results) out.push_back(std::move(r));
    if (role == "assistant") {
      json msg = {{"role", "assistant"}, {"content", text.empty() && !calls.empty() ? json(nullptr) : json(text)}};
      if (!calls.empty()) msg["tool_calls"] = std::move(calls);
      out.push_back(std::move(msg));
    } else if (!text.empty()) {
      out.push_back({{"role", "user"}, {"content", text}});
    }
  }
  return out;
}

// ---- the transfer ----

struct Transfer {
  CURL* easy = nullptr;
  StreamParser* parser = nullptr;
  codex_proxy::SseReader sse;
  long status = 0;
  bool answer_started = false;  // a byte of a 2xx body arrived
  bool bad_bytes = false;
  std::string error_body;
  Clock::time_point last_byte = Clock::now();
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view bytes(data, size * n);
  t.last_byte = Clock::now();
  if (t.status == 0) curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.status);
  if (t.status >= 300) {
    if (t.error_body.size() < kMaxErrorBody) t.error_body.append(bytes.substr(0, kMaxErrorBody - t.error_body.size()));
    return bytes.size();
  }
  t.answer_started = true;
  bool more = true;
  bool utf8 = t.sse.feed(bytes, [&](std::string_view line) { return more = t.parser->line(line); });
  if (!utf8) {
    t.bad_bytes = true;
    return 0;
  }
  return more ? bytes.size() : 0;  // the closing event came (or a failure): stop reading
}

size_t on_header(char*, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->last_byte = Clock::now();
  return size * n;
}

bool retryable_status(long status) { return status == 429 || status >= 500; }

bool retryable_code(CURLcode code) {
  return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
         code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING || code == CURLE_RECV_ERROR;
}

std::string api_error_text(long status, const std::string& body) {
  std::string message;
  json j = json_string::nests_deeper_than(body) ? json(json::value_t::discarded) : json::parse(body, nullptr, false);
  if (j.is_object() && j.contains("error")) {
    const json& e = j["error"];
    if (e.is_string()) message = e.get<std::string>();
    if (e.is_object() && e.contains("message") && e["message"].is_string()) message = e["message"].get<std::string>();
  }
  if (message.empty()) message = body.substr(0, 500);
  return fmt::format("The model's API answered HTTP {}: {}", status, message);
}

enum class Outcome { Done, Retry, Fail };

struct Attempt {
  Outcome outcome = Outcome::Fail;
  std::string error;
};

Attempt run_attempt(const LlmEndpoint& endpoint, const std::string& body, StreamParser& parser,
                    const std::stop_token& stop, const LlmClientOptions& options) {
  CurlEasy easy(curl_easy_init());
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!easy || !multi) return {Outcome::Fail, "Failed to start an HTTP transfer"};

  CurlSlist headers;
  auto add = [&](const std::string& h) { headers.reset(curl_slist_append(headers.release(), h.c_str())); };
  add("Content-Type: application/json");
  add("Accept: text/event-stream");
  if (endpoint.protocol == LlmProtocol::AnthropicMessages) {
    add("x-api-key: " + endpoint.api_key);
    add("anthropic-version: 2023-06-01");
  } else {
    add("Authorization: Bearer " + endpoint.api_key);
  }

  Transfer t;
  t.easy = easy.get();
  t.parser = &parser;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, endpoint.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_multi_add_handle(multi.get(), h);

  std::optional<std::string> local_failure;
  t.last_byte = Clock::now();
  int running = 1;
  while (running) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      local_failure = "HTTP transfer failed";
      break;
    }
    if (!running) break;
    if (stop.stop_requested()) {
      local_failure = std::string(kCancelledByUser);
      break;
    }
    if (t.answer_started && Clock::now() - t.last_byte >= options.idle_timeout) {
      local_failure = fmt::format("The model's API sent nothing for {:g} seconds",
                                  std::chrono::duration<double>(options.idle_timeout).count());
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr);
  }
  CURLcode code = CURLE_OK;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
    if (msg->msg == CURLMSG_DONE) code = msg->data.result;
  if (t.status == 0) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
  curl_multi_remove_handle(multi.get(), h);

  if (local_failure) return {Outcome::Fail, *local_failure};
  if (stop.stop_requested()) return {Outcome::Fail, std::string(kCancelledByUser)};
  if (t.bad_bytes) return {Outcome::Fail, "The model's stream is not valid UTF-8"};
  if (parser.failure() || parser.finished()) {
    if (!parser.finished()) return {Outcome::Fail, *parser.failure()};
    return {Outcome::Done, {}};
  }
  if (t.status >= 300) {
    return {retryable_status(t.status) && !t.answer_started ? Outcome::Retry : Outcome::Fail,
            api_error_text(t.status, t.error_body)};
  }
  if (code != CURLE_OK) {
    std::string why = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(code);
    return {retryable_code(code) && !t.answer_started ? Outcome::Retry : Outcome::Fail,
            "Failed to reach the model's API: " + why};
  }
  if (auto last = t.sse.finish()) parser.line(*last);
  parser.end_of_body();
  if (parser.finished()) return {Outcome::Done, {}};
  return {Outcome::Fail, parser.failure().value_or("The model's stream ended early")};
}

// Sleeps `d` unless stopped first; false when stopped.
bool pause(std::chrono::milliseconds d, const std::stop_token& stop) {
  const auto until = Clock::now() + d;
  while (!stop.stop_requested()) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(kPollMs)));
  }
  return false;
}

}  // namespace

std::string mask_secret(std::string text, std::string_view secret) {
  if (secret.size() < 4) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

json build_llm_body(const LlmEndpoint& endpoint, std::string_view system, const std::vector<records::Message>& history,
                    const std::vector<ToolDefinition>& tools, const LlmClientOptions& options) {
  json tool_list = json::array();
  json body = {{"model", endpoint.model}, {"stream", true}};
  if (endpoint.protocol == LlmProtocol::AnthropicMessages) {
    for (const auto& t : tools)
      tool_list.push_back({{"name", t.name}, {"description", t.description}, {"input_schema", t.parameters}});
    body["max_tokens"] = options.max_tokens;
    body["system"] = system;
    body["messages"] = anthropic_messages(history);
  } else {
    for (const auto& t : tools)
      tool_list.push_back({{"type", "function"},
                           {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.parameters}}}});
    body["messages"] = openai_messages(system, history);
    body["stream_options"] = {{"include_usage", true}};
  }
  if (!tool_list.empty()) body["tools"] = std::move(tool_list);
  return body;
}

Result<LlmReply> stream_llm(const LlmEndpoint& endpoint, const std::string& body, const StreamSink& sink,
                            std::stop_token stop, const LlmClientOptions& options) {
  ensure_curl_global();
  for (int attempt = 0;; ++attempt) {
    StreamParser parser(endpoint.protocol, sink);
    Attempt a = run_attempt(endpoint, body, parser, stop, options);
    if (a.outcome == Outcome::Done) return std::move(parser.reply());
    if (a.outcome == Outcome::Retry && attempt < options.max_retries) {
      if (!pause(options.retry_backoff * (attempt + 1), stop)) return make_error(std::string(kCancelledByUser));
      continue;
    }
    return make_error(mask_secret(std::move(a.error), endpoint.api_key));
  }
}

}  // namespace vantreel::services::agent
