#include "services/codex_proxy/server/proxy_reply.hpp"
#include "utils/http_head.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantreel::services::codex_proxy::server {

namespace asio = boost::asio;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

std::optional<std::string_view> InboundRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (http_head::iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

ReplyStream::ReplyStream(asio::any_io_executor ex, std::optional<std::chrono::milliseconds> keep_alive)
    : channel_(std::move(ex), kCapacity), keep_alive_(keep_alive) {}

Awaitable<bool> ReplyStream::send(std::string chunk) {
  if (chunk.empty()) co_return true;  // an empty chunk would read as the end of the body
  auto op = channel_.async_send(boost::system::error_code{}, std::move(chunk), kTuple);
  auto [ec] = co_await std::move(op);
  co_return !ec;
}

Awaitable<void> ReplyStream::finish() {
  auto op = channel_.async_send(boost::system::error_code{}, std::string(), kTuple);
  co_await std::move(op);
}

Awaitable<void> ReplyStream::abort() {
  auto op = channel_.async_send(asio::error::connection_aborted, std::string(), kTuple);
  co_await std::move(op);
}

void ReplyStream::on_cancel(std::function<void()> hook) {
  std::unique_lock lock(mu_);
  if (cancelled_) {
    lock.unlock();
    if (hook) hook();
    return;
  }
  hook_ = std::move(hook);
}

Awaitable<std::optional<std::string>> ReplyStream::receive() {
  auto op = channel_.async_receive(kTuple);
  auto [ec, chunk] = co_await std::move(op);
  if (ec || chunk.empty()) {
    if (ec) aborted_ = true;
    co_return std::nullopt;
  }
  co_return std::move(chunk);
}

bool ReplyStream::offer(std::string chunk) { return channel_.try_send(boost::system::error_code{}, std::move(chunk)); }

bool ReplyStream::take_queued(std::string& out) {
  bool open = true;
  while (open && out.size() < kGatheredBytes) {
    bool got = channel_.try_receive([&](boost::system::error_code ec, std::string chunk) {
      if (ec || chunk.empty()) {
        if (ec) aborted_ = true;
        open = false;
      } else {
        out += chunk;
      }
    });
    if (!got) break;
  }
  return open;
}

void ReplyStream::cancel() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    hook = std::move(hook_);
  }
  channel_.close();
  if (hook) hook();
}

ProxyReply ProxyReply::json(unsigned status, std::string body) {
  ProxyReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

ProxyReply ProxyReply::event_stream(std::string body) {
  ProxyReply r;
  r.status = 200;
  r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  r.body = std::move(body);
  return r;
}

}  // namespace vantreel::services::codex_proxy::server
