#include "utils/watch_channel.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>

namespace vantreel::watch_detail {

namespace asio = boost::asio;

void Core::complete(asio::any_io_executor ex, Completion h, boost::system::error_code ec, bool changed,
                    std::uint64_t version) {
  // Never inline: a sender may hold its own locks, and the waiter resumes on its own executor.
  asio::post(ex, [h = std::move(h), ec, changed, version]() mutable {
    // The slot is cleared on the waiter's executor, where a cancellation would be emitted too.
    auto slot = asio::get_associated_cancellation_slot(h);
    if (slot.is_connected()) slot.clear();
    std::move(h)(ec, changed, version);
  });
}

void Core::wait(std::uint64_t seen, asio::any_io_executor ex, Completion h) {
  std::unique_lock lock(mu_);
  if (version_ != seen) {
    std::uint64_t v = version_;
    lock.unlock();
    complete(ex, std::move(h), {}, true, v);
    return;
  }
  if (senders_ == 0) {
    lock.unlock();
    complete(ex, std::move(h), {}, false, seen);
    return;
  }
  std::uint64_t id = next_id_++;
  auto slot = asio::get_associated_cancellation_slot(h);
  if (slot.is_connected()) {
    slot.assign([weak = weak_from_this(), id](asio::cancellation_type) {
      if (auto core = weak.lock()) core->cancel(id);
    });
  }
  waiters_.push_back(Waiter{id, seen, ex, std::move(h)});
}

void Core::cancel(std::uint64_t id) {
  std::unique_lock lock(mu_);
  auto it = std::find_if(waiters_.begin(), waiters_.end(), [id](const Waiter& w) { return w.id == id; });
  if (it == waiters_.end()) return;  // already completing
  Waiter w = std::move(*it);
  waiters_.erase(it);
  lock.unlock();
  complete(w.ex, std::move(w.handler), asio::error::operation_aborted, false, w.seen);
}

void Core::wake_all() {
  std::vector<Waiter> ready;
  std::uint64_t v;
  {
    std::lock_guard lock(mu_);
    ready.swap(waiters_);
    v = version_;
  }
  for (auto& w : ready) complete(w.ex, std::move(w.handler), {}, true, v);
}

void Core::add_sender() {
  std::lock_guard lock(mu_);
  ++senders_;
}

void Core::drop_sender() {
  std::vector<Waiter> ending;
  {
    std::lock_guard lock(mu_);
    if (--senders_ > 0) return;
    ending.swap(waiters_);
  }
  // Everything still waiting has seen the current value: the channel is closed for it.
  for (auto& w : ending) complete(w.ex, std::move(w.handler), {}, false, w.seen);
}

void Core::add_receiver() {
  std::lock_guard lock(mu_);
  ++receivers_;
}

void Core::drop_receiver() {
  std::lock_guard lock(mu_);
  --receivers_;
}

bool Core::has_receivers() {
  std::lock_guard lock(mu_);
  return receivers_ > 0;
}

bool Core::closed() {
  std::lock_guard lock(mu_);
  return senders_ == 0;
}

}  // namespace vantreel::watch_detail
