#include "services/codex_proxy/server/upstream_call.hpp"

#include "services/codex_proxy/errors.hpp"
#include "services/codex_proxy/protocol_converter.hpp"
#include "services/codex_proxy/server/relay_config.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <chrono>
#include <set>

namespace vantreel::services::codex_proxy::server {

UpstreamRequest json_post(std::string url, const std::string& api_key, bool stream,
                          const std::optional<std::string>& user_agent, const Json& body) {
  UpstreamRequest r;
  r.url = std::move(url);
  r.headers.emplace_back("Content-Type", "application/json");
  r.headers.emplace_back("Authorization", "Bearer " + api_key);
  r.headers.emplace_back("Accept", stream ? "text/event-stream" : "application/json");
  if (user_agent && !user_agent->empty()) r.headers.emplace_back("User-Agent", *user_agent);
  r.body = compact(body);
  return r;
}

Awaitable<UpstreamHead> send_upstream(const ProxyState& state, UpstreamRequest request) {
  auto ex = co_await boost::asio::this_coro::executor;
  UpstreamHead out;
  out.transfer = state.client->start(std::move(request), ex);
  out.head = co_await out.transfer->next();
  co_return out;
}

namespace {

// Refused parameters and the reasoning placeholders: at most this many mended tries.
constexpr std::size_t kMaxRemedies = 3;

// The capped error body of a non-2xx answer; nothing for a 2xx or a transport failure.
Awaitable<std::optional<std::string>> error_text_of(UpstreamHead& answer) {
  if (!answer.ok() || answer.success()) co_return std::nullopt;
  auto read = read_capped_body_text(*answer.transfer);
  std::string text = co_await std::move(read);
  co_return text;
}

}  // namespace

Awaitable<ChatAnswer> send_chat_request(const ProxyState& state, std::string url, std::string api_key, bool stream,
                                        std::optional<std::string> user_agent, Json chat) {
  // What this provider refused before is mended before the first try.
  const std::string* model = string_member(chat, "model");
  const std::string provider = url + "\n" + (model != nullptr ? *model : std::string());
  if (state.store) {
    const std::set<std::string> known = state.store->remedies(provider);
    if (!known.empty()) chat = request_with_remedies(std::move(chat), known);
  }
  ChatAnswer out;
  // One try, then one more per remedy a refusal calls for; each remedy takes away what it answers,
  // so none is tried twice.
  for (std::size_t tries = 0;; ++tries) {
    auto send = send_upstream(state, json_post(url, api_key, stream, user_agent, chat));
    out.upstream = co_await std::move(send);
    auto read = error_text_of(out.upstream);
    out.error_text = co_await std::move(read);
    if (!out.error_text || tries == kMaxRemedies) co_return out;
    auto remedy = remedy_for_refusal(chat, static_cast<std::uint16_t>(out.upstream.head.status), *out.error_text);
    if (!remedy) co_return out;
    if (state.store) {
      for (const auto& name : remedy->names) state.store->add_remedy(provider, name);
    }
    chat = std::move(remedy->request);
  }
}

std::optional<std::uint64_t> requested_wait(const UpstreamHead& answer) {
  if (!answer.ok() || (answer.head.status != 429 && answer.head.status != 503)) return std::nullopt;
  return retry_delay_seconds(answer.head.retry_headers, std::chrono::system_clock::now());
}

Result<Json> parse_json_text(std::string_view text) {
  // The library builds nested values recursively: depth is checked before it parses.
  if (text_nests_deeper_than(text, kMaxJsonDepth))
    return make_error(fmt::format("JSON nests deeper than {} levels", kMaxJsonDepth));
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return make_error(e.what());
  }
}

std::string log_excerpt(const std::string& text) {
  // Characters, not bytes: count UTF-8 lead bytes.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == 500) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

}  // namespace vantreel::services::codex_proxy::server
