#pragma once
// A watch channel: one current value, any number of receivers that wait for it to change.
//
// `make_watch_channel(initial)` gives a sender and a receiver. `send` replaces the value and wakes
// every receiver waiting in `changed()`. Senders are movable, not copyable; when the last one is
// destroyed the channel is closed. Receivers are copyable; each copy remembers which value it has
// seen (a copy starts from what its original had seen).
//
// `changed()` completes with true as soon as a value was sent that this receiver has not seen yet
// (also when it was sent before the call, or before the channel closed), and marks it seen. It
// completes with false once the channel is closed and nothing unseen is left, and then at once on
// every later call: a caller must take false as the end of the channel, never wait again in a loop.
// A waiting `changed()` supports Asio's per-operation cancellation (it ends with operation_aborted),
// so it can be raced against other operations with `||`. Thread-safe: sender and receivers may
// live on different threads.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "utils/runtime.hpp"

namespace vantreel {

namespace watch_detail {

using Completion = boost::asio::any_completion_handler<void(boost::system::error_code, bool, std::uint64_t)>;

// The part that does not depend on the value: versions, counts and the waiting handlers. Version 0
// is the initial value; each send raises it by one. Completions go to each handler's own executor.
class Core : public std::enable_shared_from_this<Core> {
 public:
  std::mutex& mutex() { return mu_; }
  // Under mutex(): the value changed.
  void bump_locked() { ++version_; }
  // After bump_locked, without the lock: wakes the waiters.
  void wake_all();
  void add_sender();
  void drop_sender();
  void add_receiver();
  void drop_receiver();
  bool has_receivers();
  bool closed();
  // Completes `h` on `ex` with (true, version) once the version differs from `seen`, or with
  // (false, seen) when the channel is closed first.
  void wait(std::uint64_t seen, boost::asio::any_io_executor ex, Completion h);

 private:
  struct Waiter {
    std::uint64_t id;
    std::uint64_t seen;
    boost::asio::any_io_executor ex;
    Completion handler;
  };
  void cancel(std::uint64_t id);
  static void complete(boost::asio::any_io_executor ex, Completion h, boost::system::error_code ec, bool changed,
                       std::uint64_t version);

  std::mutex mu_;
  std::uint64_t version_ = 0;
  std::size_t senders_ = 0;
  std::size_t receivers_ = 0;
  std::uint64_t next_id_ = 1;
  std::vector<Waiter> waiters_;
};

template <class T>
struct Shared {
  std::shared_ptr<Core> core = std::make_shared<Core>();
  T value;
  explicit Shared(T v) : value(std::move(v)) {}
};

}  // namespace watch_detail

template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<watch_detail::Shared<T>> s) : s_(std::move(s)) { s_->core->add_sender(); }
  WatchSender(WatchSender&& o) noexcept : s_(std::move(o.s_)) {}
  WatchSender& operator=(WatchSender&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { release(); }

  // Replaces the value and wakes every receiver, whether or not the value differs.
  void send(T value) {
    {
      std::lock_guard lock(s_->core->mutex());
      s_->value = std::move(value);
      s_->core->bump_locked();
    }
    s_->core->wake_all();
  }
  bool has_receivers() const { return s_->core->has_receivers(); }

 private:
  void release() {
    if (s_) s_->core->drop_sender();
    s_.reset();
  }
  std::shared_ptr<watch_detail::Shared<T>> s_;
};

template <class T>
class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<watch_detail::Shared<T>> s) : s_(std::move(s)) { s_->core->add_receiver(); }
  WatchReceiver(const WatchReceiver& o) : s_(o.s_), seen_(o.seen_) { s_->core->add_receiver(); }
  WatchReceiver& operator=(const WatchReceiver& o) {
    WatchReceiver copy(o);
    std::swap(s_, copy.s_);
    std::swap(seen_, copy.seen_);
    return *this;
  }
  ~WatchReceiver() {
    if (s_) s_->core->drop_receiver();
  }

  T current() const {
    std::lock_guard lock(s_->core->mutex());
    return s_->value;
  }

  Awaitable<bool> changed() {
    auto core = s_->core;
    boost::asio::any_io_executor ex = co_await boost::asio::this_coro::executor;
    auto op = boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                          void(boost::system::error_code, bool, std::uint64_t)>(
        [core, ex](auto handler, std::uint64_t seen) { core->wait(seen, ex, std::move(handler)); },
        boost::asio::use_awaitable, seen_);
    auto [was_changed, version] = co_await std::move(op);
    seen_ = version;
    co_return was_changed;
  }

 private:
  std::shared_ptr<watch_detail::Shared<T>> s_;
  std::uint64_t seen_ = 0;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch_channel(T initial) {
  auto s = std::make_shared<watch_detail::Shared<T>>(std::move(initial));
  return {WatchSender<T>(s), WatchReceiver<T>(s)};
}

}  // namespace vantreel
