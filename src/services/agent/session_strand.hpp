#pragma once
// Runs a step on a session map's strand: the one way the agent and parasite services touch their
// shared maps. The step is plain code (it must not wait); its result is handed back.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

#include "services/agent/session_map.hpp"
#include "utils/runtime.hpp"

namespace vantreel::services::agent {

template <class Session, class F>
auto on_strand(SessionMap<Session>& map, F f) -> Awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto task = [f = std::move(f)]() mutable -> Awaitable<R> { co_return f(); };
  auto op = boost::asio::co_spawn(map.strand, std::move(task), boost::asio::use_awaitable);
  co_return co_await std::move(op);
}

}  // namespace vantreel::services::agent
