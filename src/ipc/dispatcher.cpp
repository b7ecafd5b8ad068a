#include "ipc/dispatcher.hpp"

#include <exception>
#include <stdexcept>

#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include "ipc/command_table.hpp"
#include "ipc/reply.hpp"
#include "utils/exception_text.hpp"

namespace vantreel::ipc {

namespace {

std::string failure_of(const std::exception_ptr& e) { return exception_text(e, "the command failed"); }

Awaitable<void> run_async(std::shared_ptr<const Command> command, Call call) {
  std::optional<Result<std::string>> result;
  std::exception_ptr failure;
  try {
    auto op = command->async(call);
    result.emplace(co_await std::move(op));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) result.emplace(make_error(failure_of(failure)));
  call.answer(*result);
}

}  // namespace

namespace detail {
std::string unavailable_text(std::string_view name) {
  return fmt::format("command `{}` is not available in this build", name);
}
}  // namespace detail

void Call::answer(const Result<std::string>& result) {
  if (answered_) return;
  answered_ = true;
  if (result.ok()) {
    if (inv_.resolve) inv_.resolve(result.value());
  } else {
    if (inv_.reject) inv_.reject(reply::text(result.error()));
  }
}

void Registry::add(std::string_view name, Command command) {
  auto mode = command_mode(name);
  if (!mode) throw std::logic_error(fmt::format("no such command: {}", name));
  if (*mode != command.mode) throw std::logic_error(fmt::format("command {} registered with the wrong mode", name));
  auto [it, fresh] = commands_.emplace(std::string(name), std::make_shared<const Command>(std::move(command)));
  if (!fresh) throw std::logic_error(fmt::format("command {} registered twice", name));
}

Dispatcher::Dispatcher(AppHandle& app, Runtime& runtime, const std::function<void(Registry&)>& register_commands)
    : app_(app), runtime_(runtime) {
  Registry registry;
  register_commands(registry);
  commands_ = registry.take();
  for (const auto& info : command_table())
    if (!commands_.count(std::string(info.name)))
      throw std::logic_error(fmt::format("command {} has no registration", info.name));
}

bool Dispatcher::dispatch(Invocation&& invocation) {
  auto it = commands_.find(invocation.name);
  if (it == commands_.end()) return false;
  std::shared_ptr<const Command> command = it->second;
  Call call(std::move(invocation), app_, runtime_);
  if (command->mode == Mode::Sync) {
    try {
      call.answer(command->sync(call));
    } catch (...) {
      call.answer(make_error(failure_of(std::current_exception())));
    }
    return true;
  }
  boost::asio::co_spawn(runtime_.io(), run_async(std::move(command), std::move(call)), boost::asio::detached);
  return true;
}

void Dispatcher::invoke(Invocation&& invocation) {
  if (!dispatch(std::move(invocation))) answer_unknown(invocation);
}

std::optional<Mode> Dispatcher::mode_of(std::string_view name) const {
  auto it = commands_.find(std::string(name));
  if (it == commands_.end()) return std::nullopt;
  return it->second->mode;
}

void answer_unknown(Invocation& invocation) {
  if (invocation.reject) invocation.reject(reply::text(fmt::format("Command {} not found", invocation.name)));
}

}  // namespace vantreel::ipc
