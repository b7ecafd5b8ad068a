#pragma once
// The shared states registered once at start-up (the agent-session map, the SSH connection pool,
// the parasite-session map, ...) and handed to commands as injected arguments, one per type.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace vantreel::ipc {

class ManagedStates {
 public:
  // Registers the state of type T; a second registration of the same type replaces the first.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    states_[std::type_index(typeid(T))] = std::move(state);
  }

  template <class T>
  T* find() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // Drops every state. An owner whose states hold executors of its run time calls it before that
  // run time goes (strands must not outlive their io_context).
  void clear() {
    std::lock_guard lock(mutex_);
    states_.clear();
  }

  // The registered state; a missing one is a start-up fault and throws std::logic_error.
  template <class T>
  T& get() const {
    if (T* s = find<T>()) return *s;
    throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vantreel::ipc
