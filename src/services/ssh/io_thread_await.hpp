#pragma once
// Awaiting work that finishes on a thread of its own (a session's I/O thread, a blocking
// transfer): `start` receives a callback to call once, from any thread, with the value; the
// awaiting coroutine resumes on its own executor with it. T must be default-constructible.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "utils/runtime.hpp"

namespace vantreel::services::ssh {

template <class T, class Start>
Awaitable<T> await_other_thread(Start start) {
  namespace asio = boost::asio;
  auto init = [&start](auto handler) {
    using Handler = std::decay_t<decltype(handler)>;
    auto shared = std::make_shared<Handler>(std::move(handler));
    std::function<void(T)> resume = [shared](T value) {
      auto ex = asio::get_associated_executor(*shared);
      asio::post(ex, [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); });
    };
    start(std::move(resume));
  };
  auto op = asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(init, asio::use_awaitable);
  co_return co_await std::move(op);
}

}  // namespace vantreel::services::ssh
