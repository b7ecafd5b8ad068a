#include "ipc/dispatcher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

namespace vantreel::ipc {

namespace {
std::string json_string(const std::string& text) { return nlohmann::json(text).dump(); }
}  // namespace

Dispatcher::Dispatcher(AppHandle& app, Runtime& rt) : app_(app), rt_(rt) { register_settings_group(*this); }

void Dispatcher::add_sync(std::string name, SyncBody body) { sync_[std::move(name)] = std::move(body); }
void Dispatcher::add_async(std::string name, AsyncBody body) { async_[std::move(name)] = std::move(body); }

bool Dispatcher::dispatch(Invocation inv) {
  nlohmann::json args = nlohmann::json::object();
  if (auto* j = std::get_if<nlohmann::json>(&inv.payload)) args = *j;
  if (auto it = sync_.find(inv.name); it != sync_.end()) {
    auto r = it->second(args, app_);
    if (r) inv.resolve(std::move(*r));
    else inv.reject(json_string(r.error()));
    return true;
  }
  if (auto it = async_.find(inv.name); it != async_.end()) {
    auto body = it->second;
    boost::asio::co_spawn(
        rt_.io(),
        [body, args = std::move(args), inv = std::move(inv), this]() mutable -> boost::asio::awaitable<void> {
          auto r = co_await body(std::move(args), app_);
          if (r) inv.resolve(std::move(*r));
          else inv.reject(json_string(r.error()));
        },
        boost::asio::detached);
    return true;
  }
  return false;
}

void answer_unknown(Invocation& inv) { inv.reject(json_string(fmt::format("Command {} not found", inv.name))); }

}  // namespace vantreel::ipc
