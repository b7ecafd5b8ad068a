#pragma once
// One waiter and whoever wakes it: the doorbell between an upstream transfer and its reader, and
// between a streamed reply's producer and the server's writer.
//
//   co_await bell.async_wait(asio::use_awaitable);   // after a ring (at once when one is pending)
//   bell.ring();                                      // from any thread
//
// A ring on a thread that already runs the waiter's executor (the proxy's strand) resumes the
// waiter there and then, before ring() returns: a stream's read, its conversion and its client
// write take no trip through the scheduler between them. From anywhere else the waiter is
// resumed through its executor. A ring with nobody waiting is kept for the next wait (rings do
// not count up). A wait ends with operation_aborted when its cancellation slot fires.
//
// The caller never holds a lock of its own that the woken waiter takes: the waiter may run
// inside ring().
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <mutex>
#include <optional>
#include <utility>

namespace vantreel::services::codex_proxy::server {

class Wakeup {
 public:
  explicit Wakeup(boost::asio::any_io_executor ex) : ex_(std::move(ex)) {}
  ~Wakeup() {
    std::lock_guard lock(mu_);
    if (slot_.is_connected()) slot_.clear();
  }
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  template <class Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) { start(std::move(handler)); }, token);
  }

  // Consumes a pending ring without waiting; true when there was one.
  bool take_ring() {
    std::lock_guard lock(mu_);
    return std::exchange(rung_, false);
  }

  void ring() { complete(boost::system::error_code{}, false); }

 private:
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  template <class H>
  void start(H handler) {
    auto ex = boost::asio::get_associated_executor(handler, ex_);
    std::unique_lock lock(mu_);
    if (std::exchange(rung_, false)) {
      // Rung between the caller's look and this wait: completes through the executor, never
      // inside the initiation.
      lock.unlock();
      boost::asio::post(ex, [h = std::move(handler)]() mutable { std::move(h)(boost::system::error_code{}); });
      return;
    }
    waiter_ex_ = ex;
    // The erased handler takes over the waiter's cancellation slot; the wait listens on its own.
    handler_.emplace(std::move(handler));
    auto slot = handler_->get_cancellation_slot();
    if (slot.is_connected()) {
      slot_ = slot;
      slot.assign([this](boost::asio::cancellation_type) { complete(boost::asio::error::operation_aborted, true); });
    }
  }

  // A cancellation (`cancelled`) runs inside the slot's own handler: the slot is left to its
  // owner and the waiter resumes through its executor.
  void complete(boost::system::error_code ec, bool cancelled) {
    std::unique_lock lock(mu_);
    if (!handler_) {
      if (!cancelled) rung_ = true;
      return;
    }
    Handler h = std::move(*handler_);
    handler_.reset();
    if (!cancelled && slot_.is_connected()) slot_.clear();
    slot_ = {};
    boost::asio::any_io_executor ex = std::move(waiter_ex_);
    lock.unlock();
    auto resume = [h = std::move(h), ec]() mutable { std::move(h)(ec); };
    if (cancelled) boost::asio::post(ex, std::move(resume));
    else boost::asio::dispatch(ex, std::move(resume));
  }

  boost::asio::any_io_executor ex_;
  std::mutex mu_;
  bool rung_ = false;
  std::optional<Handler> handler_;
  boost::asio::any_io_executor waiter_ex_;
  boost::asio::cancellation_slot slot_;
};

}  // namespace vantreel::services::codex_proxy::server
