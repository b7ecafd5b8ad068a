#include "ipc/event_emitter.hpp"

#include <vector>

namespace vantreel::ipc {

std::uint64_t EventEmitter::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  listeners_.emplace(id, std::make_shared<const Listener>(std::move(listener)));
  return id;
}

void EventEmitter::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void EventEmitter::emit(std::string_view event, std::string payload_json) {
  std::vector<std::shared_ptr<const Listener>> now;
  {
    std::lock_guard lock(mutex_);
    now.reserve(listeners_.size());
    for (auto& [id, l] : listeners_) now.push_back(l);
  }
  for (auto& l : now) (*l)(event, payload_json);
}

}  // namespace vantreel::ipc
