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
    : readable_(ex), writable_(ex), keep_alive_(keep_alive) {}

Awaitable<bool> ReplyStream::put(std::string chunk, End end) {
  while (true) {
    {
      std::unique_lock lock(mu_);
      if (closed_ || end_ != End::None) co_return false;
      if (end != End::None || queue_.size() < kCapacity) {
        if (end != End::None) end_ = end;
        else queue_.push_back(std::move(chunk));
        lock.unlock();
        readable_.ring();
        co_return true;
      }
    }
    if (writable_.take_ring()) continue;
    auto op = writable_.async_wait(kTuple);
    co_await std::move(op);
  }
}

Awaitable<bool> ReplyStream::send(std::string chunk) {
  if (chunk.empty()) co_return true;  // an empty chunk would read as the end of the body
  auto op = put(std::move(chunk), End::None);
  co_return co_await std::move(op);
}

Awaitable<void> ReplyStream::finish() {
  auto op = put(std::string(), End::Finished);
  co_await std::move(op);
}

Awaitable<void> ReplyStream::abort() {
  auto op = put(std::string(), End::Aborted);
  co_await std::move(op);
}

void ReplyStream::on_cancel(std::function<void()> hook) {
  std::unique_lock lock(mu_);
  if (closed_) {
    lock.unlock();
    if (hook) hook();
    return;
  }
  hook_ = std::move(hook);
}

Awaitable<std::optional<std::string>> ReplyStream::receive() {
  while (true) {
    {
      std::unique_lock lock(mu_);
      if (!queue_.empty()) {
        std::string chunk = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        writable_.ring();
        co_return std::move(chunk);
      }
      if (end_ != End::None || closed_) {
        if (end_ != End::Finished) aborted_ = true;
        co_return std::nullopt;
      }
    }
    if (readable_.take_ring()) continue;
    auto op = readable_.async_wait(kTuple);
    auto [ec] = co_await std::move(op);
    if (ec) {  // the wait was cancelled: the connection is ending
      aborted_ = true;
      co_return std::nullopt;
    }
  }
}

bool ReplyStream::offer(std::string chunk) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || end_ != End::None || queue_.size() >= kCapacity) return false;
    queue_.push_back(std::move(chunk));
  }
  readable_.ring();
  return true;
}

bool ReplyStream::take_queued(std::vector<std::string>& out) {
  bool open = true;
  bool took = false;
  std::size_t bytes = 0;
  for (const auto& chunk : out) bytes += chunk.size();
  {
    std::lock_guard lock(mu_);
    while (!queue_.empty() && bytes < kGatheredBytes) {
      bytes += queue_.front().size();
      out.push_back(std::move(queue_.front()));
      queue_.pop_front();
      took = true;
    }
    if (queue_.empty() && (end_ != End::None || closed_)) {
      if (end_ != End::Finished) aborted_ = true;
      open = false;
    }
  }
  if (took) writable_.ring();
  return open;
}

void ReplyStream::cancel() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    hook = std::move(hook_);
  }
  readable_.ring();
  writable_.ring();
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
