#pragma once
// How a command group registers its commands. Each group file (src/ipc/<group>_group.cpp) has one
// `register_<group>_group(Registry&)` that declares, per command, its arguments in parameter
// order and its body:
//
//   r.sync("delete_model", args(arg::text("internalId")),
//          [](Call& call, std::string internal_id) -> Result<std::string> { ... });
//   r.async("ping_model", args(arg::text("internalId")),
//           [](Call& call, std::string internal_id) -> Awaitable<Result<std::string>> { co_return ...; });
//
// A body answers the compact JSON text of its reply (ipc/reply.hpp for plain values,
// records::write_compact for records) or a failure text, which rejects the call unchanged.
// Record arguments: arg::record<T>("key") reads through records::read_value<T>. Async bodies run
// on the run time; blocking work goes through call.runtime().run_blocking (mind the note there on
// temporaries inside co_await). Injected arguments come from `call`: call.app(),
// call.runtime(), call.state<T>(). A command whose body is not built yet uses sync_unavailable /
// async_unavailable with its arguments: the arguments are still read by the rules, then the call is
// rejected with "command `NAME` is not available in this build".
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "ipc/app_handle.hpp"
#include "ipc/args.hpp"
#include "ipc/invocation.hpp"
#include "utils/result.hpp"
#include "utils/runtime.hpp"

namespace vantreel::ipc {

enum class Mode { Sync, Async };

// One call in progress: the invocation plus what commands reach of the application.
class Call {
 public:
  Call(Invocation invocation, AppHandle& app, Runtime& runtime)
      : inv_(std::move(invocation)), app_(&app), runtime_(&runtime) {}
  Call(Call&&) = default;
  Call& operator=(Call&&) = default;

  const std::string& name() const { return inv_.name; }
  const Payload& payload() const { return inv_.payload; }
  AppHandle& app() const { return *app_; }
  Runtime& runtime() const { return *runtime_; }
  template <class T>
  T& state() const {
    return app_->states().get<T>();
  }

  // Resolves with the value's JSON text, or rejects with the failure text as a JSON string.
  // Only the first answer counts.
  void answer(const Result<std::string>& result);
  bool answered() const { return answered_; }

 private:
  Invocation inv_;
  AppHandle* app_;
  Runtime* runtime_;
  bool answered_ = false;
};

using SyncHandler = std::function<Result<std::string>(Call&)>;
using AsyncHandler = std::function<Awaitable<Result<std::string>>(Call&)>;

struct Command {
  Mode mode;
  SyncHandler sync;
  AsyncHandler async;
};

template <class... S>
constexpr std::tuple<S...> args(S... params) {
  return std::tuple<S...>(params...);
}

namespace detail {

template <class... S>
using Values = std::tuple<std::optional<typename S::type>...>;

// Reads every param in order into `out`; answers the first failure's full text.
template <class... S, std::size_t... I>
std::optional<std::string> read_all(const Call& call, const std::tuple<S...>& params, Values<S...>& out,
                                    std::index_sequence<I...>) {
  std::optional<std::string> failure;
  [[maybe_unused]] auto one = [&](const auto& param, auto& slot) {
    auto r = read_arg(call.name(), call.payload(), param);
    if (!r) {
      failure = r.error();
      return false;
    }
    slot.emplace(std::move(r).value());
    return true;
  };
  (void)(one(std::get<I>(params), std::get<I>(out)) && ...);
  return failure;
}

template <class... S>
std::optional<std::string> read_all(const Call& call, const std::tuple<S...>& params, Values<S...>& out) {
  return read_all(call, params, out, std::index_sequence_for<S...>{});
}

std::string unavailable_text(std::string_view name);

}  // namespace detail

class Registry {
 public:
  template <class... S, class Body>
  void sync(std::string_view name, std::tuple<S...> params, Body body) {
    add(name, Command{Mode::Sync,
                      [params = std::move(params), body = std::move(body)](Call& call) -> Result<std::string> {
                        detail::Values<S...> values;
                        if (auto failure = detail::read_all(call, params, values)) return make_error(*failure);
                        return std::apply([&](auto&... v) { return body(call, std::move(*v)...); }, values);
                      },
                      {}});
  }

  template <class... S, class Body>
  void async(std::string_view name, std::tuple<S...> params, Body body) {
    add(name, Command{Mode::Async, {},
                      [params = std::move(params), body = std::move(body)](Call& call) -> Awaitable<Result<std::string>> {
                        detail::Values<S...> values;
                        if (auto failure = detail::read_all(call, params, values)) co_return make_error(*failure);
                        // The body is called outside the co_await expression so that its
                        // parameters are not temporaries of that expression (see run_blocking).
                        auto op = std::apply([&](auto&... v) { return body(call, std::move(*v)...); }, values);
                        co_return co_await std::move(op);
                      }});
  }

  template <class... S>
  void sync_unavailable(std::string_view name, std::tuple<S...> params) {
    sync(name, std::move(params), [](Call& call, auto&&...) -> Result<std::string> {
      return make_error(detail::unavailable_text(call.name()));
    });
  }

  template <class... S>
  void async_unavailable(std::string_view name, std::tuple<S...> params) {
    async(name, std::move(params), [](Call& call, auto&&...) -> Awaitable<Result<std::string>> {
      co_return make_error(detail::unavailable_text(call.name()));
    });
  }

  // Registers a command; the name must be one of the command table with the table's mode
  // (std::logic_error otherwise, and for a second registration of a name).
  void add(std::string_view name, Command command);

  std::unordered_map<std::string, std::shared_ptr<const Command>> take() { return std::move(commands_); }

 private:
  std::unordered_map<std::string, std::shared_ptr<const Command>> commands_;
};

}  // namespace vantreel::ipc
