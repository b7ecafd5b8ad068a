#include "services/local_llm/anthropic_route.hpp"

#include "services/codex_proxy/json.hpp"
#include "services/local_llm/anthropic_conversion.hpp"
#include "services/local_llm/anthropic_stream.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <chrono>

namespace vantreel::services::local_llm {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr std::string_view kProxyTarget = "vantreel_core::services::local_llm::proxy";
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr unsigned kMaxLoadingRetries = 5;
// Whole answers and error bodies are held in memory: bounded.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024 * 1024;
constexpr std::size_t kMaxErrorBodyBytes = 1024 * 1024;
constexpr std::size_t kErrorDetailChars = 1024;
constexpr std::size_t kBodyReadBytes = 16 * 1024;

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// "200 OK", "503 Service Unavailable", "599 <unknown status code>".
std::string status_text(unsigned code) {
  auto status = http::int_to_status(code);
  // Beast also names a few codes that no standard registers (444, 499, 599).
  if (status == http::status::unknown || code == 444 || code == 499 || code == 599) return fmt::format("{} <unknown status code>", code);
  return fmt::format("{} {}", code, std::string_view(http::obsolete_reason(status)));
}

// The first `n` characters (scalar values) of valid UTF-8.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

Awaitable<boost::system::error_code> write_all(tcp::socket& s, std::string_view bytes) {
  auto op = asio::async_write(s, asio::buffer(bytes), kTuple);
  auto [ec, n] = co_await std::move(op);
  co_return ec;
}

std::string json_answer(std::string_view status_line, const std::optional<std::string>& origin, std::string_view body) {
  std::string out = fmt::format("HTTP/1.1 {}\r\nContent-Type: application/json\r\n", status_line);
  if (origin) out += fmt::format("Access-Control-Allow-Origin: {}\r\nVary: Origin\r\n", *origin);
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body.size());
  out += body;
  return out;
}

std::string error_json(std::string_view message, std::string_view type = "api_error") {
  Json body = {{"error", {{"message", message}, {"type", type}}}, {"type", "error"}};
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// llama-server's refusal of a prompt larger than its context, as the message the client shows
// (worded like the Anthropic API's own, which clients recognise); none for any other answer.
std::optional<std::string> context_overflow_message(unsigned code, std::string_view body) {
  if (code != 400) return std::nullopt;
  Json parsed = Json::parse(body, nullptr, false);
  const Json* error = parsed.is_object() && parsed.contains("error") ? &parsed["error"] : nullptr;
  if (!error || !error->is_object()) return std::nullopt;
  auto text = [&](const char* key) {
    auto it = error->find(key);
    return it != error->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto count = [&](const char* key) -> std::optional<std::uint64_t> {
    auto it = error->find(key);
    if (it == error->end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  if (text("type") != "exceed_context_size_error") return std::nullopt;
  auto prompt = count("n_prompt_tokens");
  auto context = count("n_ctx");
  if (prompt && context)
    return fmt::format("prompt is too long: {} tokens > {} maximum (the context size of the local model; start the "
                       "server with a larger context size)",
                       *prompt, *context);
  return fmt::format("prompt is too long for the context size of the local model: {}", first_chars(text("message"), kErrorDetailChars));
}

// One attempt at llama-server: the head has been read; the body is read by the caller.
struct Attempt {
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  explicit Attempt(asio::any_io_executor ex) : stream(ex) { parser.body_limit(boost::none); }
  unsigned status() const { return parser.get().result_int(); }
};

Awaitable<Result<std::unique_ptr<Attempt>>> send_once(std::uint16_t port, const std::string& body,
                                                      std::chrono::seconds timeout, const std::string& key) {
  auto attempt = std::make_unique<Attempt>(co_await asio::this_coro::executor);
  auto& s = attempt->stream;
  s.expires_after(timeout);
  tcp::endpoint target(asio::ip::make_address_v4("127.0.0.1"), port);
  auto conn = s.async_connect(target, kTuple);
  auto [cec] = co_await std::move(conn);
  if (cec) co_return make_error(fmt::format("Request to llama-server: {}", cec.message()));
  http::request<http::string_body> req{http::verb::post, "/v1/chat/completions", 11};
  req.set(http::field::host, fmt::format("127.0.0.1:{}", port));
  req.set(http::field::content_type, "application/json");
  if (!key.empty()) req.set(http::field::authorization, "Bearer " + key);
  req.body() = body;
  req.prepare_payload();
  auto wr = http::async_write(s, req, kTuple);
  auto [wec, wn] = co_await std::move(wr);
  if (wec) co_return make_error(fmt::format("Request to llama-server: {}", wec.message()));
  auto rd = http::async_read_header(s, attempt->buffer, attempt->parser, kTuple);
  auto [rec, rn] = co_await std::move(rd);
  if (rec) co_return make_error(fmt::format("Request to llama-server: {}", rec.message()));
  co_return std::move(attempt);
}

// Reads the next part of the body into `out` (replacing it): everything that has arrived, decoded
// from its transfer coding. An empty part with no error: the body has ended. Pieces already
// buffered are parsed without another read, so a burst of small chunks comes out as one part.
Awaitable<boost::system::error_code> read_piece(Attempt& a, std::array<char, kBodyReadBytes>& storage, std::string& out) {
  out.clear();
  auto& parser = a.parser;
  while (!parser.is_done()) {
    boost::system::error_code ec;
    // Parse what is buffered.
    while (a.buffer.size() > 0 && !parser.is_done()) {
      auto& body = parser.get().body();
      body.data = storage.data();
      body.size = storage.size();
      std::size_t used = parser.put(a.buffer.data(), ec);
      a.buffer.consume(used);
      out.append(storage.data(), storage.size() - body.size);
      if (ec == http::error::need_buffer) {
        ec = {};
        continue;
      }
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) co_return ec;
    }
    if (!out.empty() || parser.is_done()) break;
    // Nothing complete yet: read what the connection has.
    auto rd = a.stream.async_read_some(a.buffer.prepare(kBodyReadBytes), kTuple);
    auto [rec, n] = co_await std::move(rd);
    a.buffer.commit(n);
    if (rec == asio::error::eof) {
      parser.put_eof(ec);
      if (ec) co_return ec;
      continue;
    }
    if (rec) co_return rec;
  }
  co_return boost::system::error_code();
}

// The whole body as text, at most `limit` bytes. Error: the read error, or "too large".
Awaitable<Result<std::string>> read_whole(Attempt& a, std::size_t limit) {
  std::array<char, kBodyReadBytes> storage;
  std::string out, piece;
  while (true) {
    auto op = read_piece(a, storage, piece);
    auto ec = co_await std::move(op);
    if (ec) co_return make_error(ec.message());
    if (piece.empty()) co_return out;
    if (out.size() + piece.size() > limit) co_return make_error(fmt::format("answer larger than {} bytes", limit));
    out.append(piece);
  }
}

Awaitable<Result<void>> relay_stream(tcp::socket& client, Attempt& a, const AnthropicRouteOptions& options) {
  std::string head = sse_response_head(options.allow_origin.value_or(""));
  auto wh = write_all(client, head);
  if (auto ec = co_await std::move(wh)) co_return make_error(fmt::format("Write SSE headers: {}", ec.message()));

  AnthropicStreamEncoder encoder(fmt::format("msg_{}", now_ms()));
  std::string out;
  encoder.start(out);
  std::array<char, kBodyReadBytes> storage;
  std::string piece;
  while (encoder.state() == AnthropicStreamEncoder::State::Open) {
    auto rd = read_piece(a, storage, piece);
    auto ec = co_await std::move(rd);
    if (ec) {
      log::warnf(kProxyTarget, "[Proxy] Stream error: {}", ec.message());
      out += anthropic_error_event(fmt::format("The answer of llama-server broke off: {}", ec.message()));
      auto we = write_all(client, out);
      co_await std::move(we);
      co_return Result<void>();
    }
    if (piece.empty()) break;
    encoder.feed(piece, out);
    if (out.empty()) continue;
    // What one upstream read produced leaves in one write, at once.
    auto we = write_all(client, out);
    if (co_await std::move(we)) co_return Result<void>();  // the client has gone: drop the answer
    out.clear();
  }
  encoder.finish(out);
  auto we = write_all(client, out);
  co_await std::move(we);
  co_return Result<void>();
}

// Outside JSON text, refused (discarded) when it is not JSON or nests too deep to build safely.
Json parse_json_text(std::string_view text) {
  if (codex_proxy::text_nests_deeper_than(text, codex_proxy::kMaxJsonDepth)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

Json parse_request_body(std::string_view request) {
  std::string text = utf8::to_valid(request);
  std::size_t end = text.find("\r\n\r\n");
  std::string_view body = end == std::string::npos ? std::string_view() : std::string_view(text).substr(end + 4);
  std::string why;
  if (codex_proxy::text_nests_deeper_than(body, codex_proxy::kMaxJsonDepth)) {
    why = "nesting too deep";
  } else {
    try {
      return Json::parse(body);
    } catch (const Json::exception& e) {
      why = e.what();
    }
  }
  log::warnf(kProxyTarget, "[Proxy] Failed to parse Anthropic body: {} (body_len={})", why, body.size());
  return Json::object();
}

std::size_t message_count(const Json& chat) {
  auto it = chat.find("messages");
  return it != chat.end() && it->is_array() ? it->size() : 0;
}

}  // namespace

std::string unreachable_cause(const ServerRun* server, std::string_view connect_error) {
  if (server)
    if (auto ended = server->ended())
      return fmt::format("llama-server has ended ({}); start the server again", *ended);
  return fmt::format("llama-server cannot be reached: {}", connect_error);
}

Awaitable<Result<void>> handle_anthropic_request(tcp::socket& client, std::string request, std::uint16_t internal_port,
                                                 AnthropicRouteOptions options) {
  Json anthropic = parse_request_body(request);
  std::string().swap(request);
  bool stream = false;
  if (auto it = anthropic.find("stream"); anthropic.is_object() && it != anthropic.end()) stream = *it == Json(true);
  Json chat = anthropic_to_openai_request(anthropic);
  log::infof(kProxyTarget, "[Proxy] Anthropic→OpenAI: {} messages, stream={}", message_count(chat), stream);
  std::string body = chat.dump(-1, ' ', false, Json::error_handler_t::replace);

  unsigned retries = 0;
  std::unique_ptr<Attempt> answer;
  while (true) {
    auto op = send_once(internal_port, body, options.upstream_timeout, options.upstream_key);
    auto sent = co_await std::move(op);
    if (!sent) {
      // Nothing has reached the client yet: it learns why instead of meeting a closed connection.
      std::string why = unreachable_cause(options.server.get(), sent.error());
      log::warnf(kProxyTarget, "[Proxy] {}", why);
      std::string reply = json_answer("503 Service Unavailable", options.allow_origin, error_json(why));
      auto we = write_all(client, reply);
      co_await std::move(we);
      co_return Result<void>();
    }
    answer = std::move(*sent);
    if (answer->status() != 503 || retries >= kMaxLoadingRetries) break;
    std::chrono::seconds delay(1u << retries);
    ++retries;
    log::infof(kProxyTarget, "[Proxy] llama-server 503 (model likely still loading), retry {}/{} after {}s", retries,
               kMaxLoadingRetries, delay.count());
    answer.reset();
    auto pause = proxy_sleep(options.sleep, delay);
    co_await std::move(pause);
  }

  unsigned code = answer->status();
  if (retries == 0 && code != 503) log::infof(kProxyTarget, "[Proxy] llama-server HTTP {}", status_text(code));
  else log::infof(kProxyTarget, "[Proxy] llama-server HTTP {} (after {} loading retries)", status_text(code), retries);

  if (code >= 200 && code <= 299) {
    if (stream) {
      auto op = relay_stream(client, *answer, options);
      co_return co_await std::move(op);
    }
    auto rd = read_whole(*answer, kMaxAnswerBytes);
    auto whole = co_await std::move(rd);
    std::string reply;
    Json parsed = whole ? parse_json_text(utf8::to_valid(*whole)) : Json(Json::value_t::discarded);
    Result<Json> converted = parsed.is_discarded() ? Result<Json>(make_error(whole ? "the answer is not JSON" : whole.error()))
                                                   : openai_to_anthropic_response(parsed, now_ms());
    if (!converted) {
      // A broken or unreadable answer is a failure, never an empty message (nor a call without its input).
      const std::string& why = converted.error();
      log::errorf(kProxyTarget, "[Proxy] llama-server answer unusable: {}", why);
      reply = json_answer("502 Bad Gateway", options.allow_origin,
                          error_json(fmt::format("Upstream llama-server answer unusable: {}", why)));
      auto we = write_all(client, reply);
      co_await std::move(we);
      co_return Result<void>();
    }
    std::string message = converted->dump(-1, ' ', false, Json::error_handler_t::replace);
    reply = json_answer("200 OK", options.allow_origin, message);
    auto we = write_all(client, reply);
    if (auto ec = co_await std::move(we)) co_return make_error(fmt::format("Write response: {}", ec.message()));
    co_return Result<void>();
  }

  auto rd = read_whole(*answer, kMaxErrorBodyBytes);
  auto error_body = co_await std::move(rd);
  std::string text = error_body ? utf8::to_valid(*error_body) : fmt::format("(failed to read error body: {})", error_body.error());
  log::errorf(kProxyTarget, "[Proxy] llama-server returned {}: {}", status_text(code), text);
  std::string reply;
  if (auto overflow = context_overflow_message(code, text)) {
    // The client's own request cannot fit: a retry would fail the same way.
    reply = json_answer("400 Bad Request", options.allow_origin, error_json(*overflow, "invalid_request_error"));
    auto we = write_all(client, reply);
    co_await std::move(we);
    co_return Result<void>();
  }
  std::string message = fmt::format("Upstream llama-server returned {}: {}", status_text(code), first_chars(text, kErrorDetailChars));
  if (stream) {
    // A streaming client gets the failure as an error event, not as answer text.
    reply = sse_response_head(options.allow_origin.value_or("")) + anthropic_error_event(message);
  } else {
    reply = json_answer("502 Bad Gateway", options.allow_origin, error_json(message));
  }
  auto we = write_all(client, reply);
  co_await std::move(we);
  co_return Result<void>();
}

}  // namespace vantreel::services::local_llm
