#include "services/codex_proxy/server/streaming.hpp"

#include "services/codex_proxy/server/error_reply.hpp"
#include "services/codex_proxy/responses_stream.hpp"
#include "services/codex_proxy/sse.hpp"
#include "utils/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

namespace vantreel::services::codex_proxy::server {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kServerTarget = "vantreel_core::services::codex_proxy::server";

ProxyReply streamed_reply(const ProxyState& state, std::optional<std::chrono::milliseconds> keep_alive,
                          std::shared_ptr<ReplyStream>& stream) {
  stream = std::make_shared<ReplyStream>(state.executor, keep_alive);
  ProxyReply r;
  r.status = 200;
  r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  r.stream = stream;
  return r;
}

// The reply's cancel hook ends the upstream transfer at once, from whichever thread it runs on.
std::shared_ptr<UpstreamTransfer> link(ReplyStream& out, std::unique_ptr<UpstreamTransfer> upstream) {
  std::shared_ptr<UpstreamTransfer> shared(std::move(upstream));
  out.on_cancel([weak = std::weak_ptr<UpstreamTransfer>(shared)] {
    if (auto t = weak.lock()) t->cancel();
  });
  return shared;
}

// Whether the last event of a batch is the stream's failure (the upstream bytes were not UTF-8).
bool ends_failed(std::string_view batch) {
  const std::size_t last = batch.rfind("event: ");
  return last != std::string_view::npos && batch.substr(last).starts_with("event: response.failed\n");
}

// Every event one step of the converter made goes to the client in one piece: one HTTP chunk,
// one write. The piece is the converter's own buffer, handed over: a stream holds no output
// between reads.
Awaitable<void> pump_upstream_stream(std::shared_ptr<ReplyStream> out, std::shared_ptr<UpstreamTransfer> upstream,
                                     std::shared_ptr<ResponsesStream> conv, std::chrono::milliseconds stall) {
  std::string batch;
  conv->start_into(batch);
  bool client_here = co_await out->send(std::move(batch));
  while (client_here) {
    UpstreamEvent e = co_await upstream->next(stall);
    batch = std::string();
    if (e.kind == UpstreamEvent::Kind::Data) {
      if (conv->finished()) continue;  // read on until the upstream ends, fails or stalls
      conv->feed_into(e.bytes, batch);
      std::string().swap(e.bytes);
      const bool failed = ends_failed(batch);  // bytes that are not UTF-8
      client_here = co_await out->send(std::move(batch));
      if (failed) break;
      continue;
    }
    if (e.kind == UpstreamEvent::Kind::End) {
      conv->end_into(batch);
    } else if (e.kind == UpstreamEvent::Kind::Error) {
      conv->fail_into(fmt::format("Upstream stream error: {}", e.bytes), "upstream_stream_error", batch);
    } else if (e.kind == UpstreamEvent::Kind::Timeout) {
      conv->fail_into(stall_message(stall), "upstream_stall", batch);
    }
    client_here = co_await out->send(std::move(batch));
    break;
  }
  upstream->cancel();
  if (client_here) co_await out->finish();
}

Awaitable<void> pump_passthrough_stream(std::shared_ptr<ReplyStream> out, std::shared_ptr<UpstreamTransfer> upstream,
                                        std::optional<std::string> client_model, std::chrono::milliseconds stall) {
  Utf8Decoder decoder;
  std::string line_buffer;
  bool client_here = true;
  while (client_here) {
    UpstreamEvent e = co_await upstream->next(stall);
    if (e.kind == UpstreamEvent::Kind::Data) {
      auto text = decoder.decode(e.bytes);
      if (!text) {
        client_here =
            co_await out->send(passthrough_failed_event("Upstream sent non-UTF-8 bytes", "upstream_encoding_error"));
        break;
      }
      line_buffer.append(*text);
      // The lines of one read go out in one piece.
      std::string batch;
      std::size_t start = 0;
      for (std::size_t nl; (nl = line_buffer.find('\n', start)) != std::string::npos; start = nl + 1)
        batch += rewrite_passthrough_sse_line(std::string_view(line_buffer).substr(start, nl + 1 - start), client_model);
      line_buffer.erase(0, start);
      client_here = co_await out->send(std::move(batch));
      continue;
    }
    if (e.kind == UpstreamEvent::Kind::End) {
      if (!line_buffer.empty()) client_here = co_await out->send(rewrite_passthrough_sse_line(line_buffer, client_model));
    } else if (e.kind == UpstreamEvent::Kind::Error) {
      log::errorf(kServerTarget, "[CodexProxy] Passthrough stream error: {}", e.bytes);
      client_here = co_await out->send(
          passthrough_failed_event(fmt::format("Upstream stream error: {}", e.bytes), "upstream_stream_error"));
    } else if (e.kind == UpstreamEvent::Kind::Timeout) {
      log::error(kServerTarget, "[CodexProxy] Passthrough stream stalled");
      client_here = co_await out->send(passthrough_failed_event(stall_message(stall), "upstream_stall"));
    }
    break;
  }
  upstream->cancel();
  if (client_here) co_await out->finish();
}

Awaitable<void> pump_body(std::shared_ptr<ReplyStream> out, std::shared_ptr<UpstreamTransfer> upstream) {
  while (true) {
    UpstreamEvent e = co_await upstream->next();
    if (e.kind == UpstreamEvent::Kind::Data) {
      if (!co_await out->send(std::move(e.bytes))) break;
      continue;
    }
    if (e.kind == UpstreamEvent::Kind::End) co_await out->finish();
    else co_await out->abort();
    break;
  }
  upstream->cancel();
}

template <class Task>
void spawn(const ProxyState& state, Task task) {
  asio::co_spawn(state.executor, std::move(task), LogEscapes{"Stream task"});
}

}  // namespace

void LogEscapes::operator()(std::exception_ptr e) const {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    log::errorf(kServerTarget, "[CodexProxy] {} failed: {}", what, x.what());
  } catch (...) {
    log::errorf(kServerTarget, "[CodexProxy] {} failed", what);
  }
}

std::string stall_message(std::chrono::milliseconds limit) {
  return fmt::format("Upstream stream stalled (no data for {}s)", limit.count() / 1000);
}

ProxyReply stream_responses_sse(const ProxyState& state, std::unique_ptr<UpstreamTransfer> upstream,
                                std::vector<Json> request_messages, std::optional<std::string> client_model,
                                bool store_flag, ToolNameMap tool_names, std::string conversation) {
  std::shared_ptr<ReplyStream> out;
  ProxyReply reply = streamed_reply(state, state.options.keep_alive, out);
  auto conv = std::make_shared<ResponsesStream>(state.store, std::move(client_model), std::move(request_messages),
                                                store_flag, std::move(tool_names), std::move(conversation));
  auto shared = link(*out, std::move(upstream));
  spawn(state, pump_upstream_stream(out, std::move(shared), std::move(conv), state.options.stall_limit));
  return reply;
}

ProxyReply passthrough_sse_response(const ProxyState& state, std::unique_ptr<UpstreamTransfer> upstream,
                                    std::optional<std::string> client_model) {
  std::shared_ptr<ReplyStream> out;
  ProxyReply reply = streamed_reply(state, std::nullopt, out);
  auto shared = link(*out, std::move(upstream));
  spawn(state, pump_passthrough_stream(out, std::move(shared), std::move(client_model), state.options.stall_limit));
  return reply;
}

ProxyReply relay_body_response(const ProxyState& state, std::unique_ptr<UpstreamTransfer> upstream, unsigned status,
                               HeaderList headers) {
  std::shared_ptr<ReplyStream> out;
  ProxyReply reply = streamed_reply(state, std::nullopt, out);
  reply.status = status;
  reply.headers = std::move(headers);
  auto shared = link(*out, std::move(upstream));
  spawn(state, pump_body(out, std::move(shared)));
  return reply;
}

std::string rewrite_passthrough_sse_line(std::string_view line, const std::optional<std::string>& client_model) {
  if (!client_model) return std::string(line);
  std::string_view content = line;
  while (!content.empty() && (content.back() == '\r' || content.back() == '\n')) content.remove_suffix(1);
  if (content.size() < 5 || !content.starts_with("data:")) return std::string(line);
  std::string_view payload = content.substr(5);
  while (!payload.empty() && std::isspace(static_cast<unsigned char>(payload.front()))) payload.remove_prefix(1);
  if (payload.empty() || payload == "[DONE]") return std::string(line);
  Json value = parse_bounded(payload);
  if (value.is_discarded() || !restore_client_model(value, *client_model)) return std::string(line);
  sort_keys(value);
  return "data: " + compact(value) + "\n";
}

bool restore_client_model(Json& value, const std::string& client_model) {
  bool changed = false;
  auto put_back = [&](Json& object) {
    if (!object.is_object()) return;
    auto it = object.find("model");
    if (it != object.end() && it->is_string() && it->get_ref<const std::string&>() != client_model) {
      *it = client_model;
      changed = true;
    }
  };
  put_back(value);
  if (value.is_object())
    if (auto it = value.find("response"); it != value.end()) put_back(*it);
  return changed;
}

std::string passthrough_failed_event(std::string_view message, std::string_view code) {
  // Unlike the converted failure: no id, status or output, only the error.
  Json data = Json::object();
  data["response"] = error_object(code, message);
  data["type"] = "response.failed";
  return "event: response.failed\ndata: " + compact(data) + "\n\n";
}

ProxyReply passthrough_plain_response(std::string text) { return ProxyReply::json(200, std::move(text)); }

}  // namespace vantreel::services::codex_proxy::server
