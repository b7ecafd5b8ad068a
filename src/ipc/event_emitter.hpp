#pragma once
// The one emitter of events to the front end; every front door subscribes.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace vantreel::ipc {

class EventEmitter {
 public:
  using Listener = std::function<void(std::string_view event, const std::string& payload_json)>;
  std::uint64_t subscribe(Listener l) {
    std::lock_guard lock(mu_);
    listeners_.emplace(++next_, std::move(l));
    return next_;
  }
  void unsubscribe(std::uint64_t id) {
    std::lock_guard lock(mu_);
    listeners_.erase(id);
  }
  void emit(std::string_view event, const std::string& payload_json) {
    std::map<std::uint64_t, Listener> copy;
    {
      std::lock_guard lock(mu_);
      copy = listeners_;
    }
    for (auto& [id, l] : copy) l(event, payload_json);
  }

 private:
  std::mutex mu_;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Listener> listeners_;
};

}  // namespace vantreel::ipc
