#pragma once
// The one emitter of events to the front end. Every front door (the desktop bridge, the test
// host) subscribes and delivers each event to its windows.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vantreel::ipc {

class EventEmitter {
 public:
  using Listener = std::function<void(std::string_view event, const std::string& payload_json)>;

  std::uint64_t subscribe(Listener listener);
  void unsubscribe(std::uint64_t id);
  // Calls every listener subscribed at this moment, in subscription order, on the calling thread.
  // Listeners may subscribe or unsubscribe from inside a call.
  void emit(std::string_view event, std::string payload_json);

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<const Listener>> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace vantreel::ipc
