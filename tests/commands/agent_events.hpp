#pragma once
// What the agent and parasite command tests share: the event payloads of one kind ("agent_event",
// "parasite_event") as they arrive, with bounded waits on them. Every run of either agent ends
// with the state event "idle", which is how runs are told apart.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/event_emitter.hpp"

namespace vantreel::testing {

class AgentEvents {
 public:
  using json = nlohmann::json;

  AgentEvents(ipc::EventEmitter& emitter, std::string name) : emitter_(emitter) {
    id_ = emitter.subscribe([this, name](std::string_view event, const std::string& payload) {
      if (event != name) return;
      std::lock_guard lock(mu_);
      list_.push_back(json::parse(payload));
      cv_.notify_all();
    });
  }
  ~AgentEvents() { emitter_.unsubscribe(id_); }
  AgentEvents(const AgentEvents&) = delete;
  AgentEvents& operator=(const AgentEvents&) = delete;

  // Waits until an event satisfies `pred` (bounded); answers whether one did.
  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] {
      for (const auto& e : list_)
        if (pred(e)) return true;
      return false;
    });
  }
  bool wait_count(const std::string& type, std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] {
      std::size_t n = 0;
      for (const auto& e : list_) n += e["type"] == type;
      return n >= count;
    });
  }
  // Waits until `nth` runs have ended.
  bool wait_idle(std::size_t nth = 1, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return idle_count() >= nth; });
  }

  std::vector<json> list() const {
    std::lock_guard lock(mu_);
    return list_;
  }
  // The events of the n-th run (counted from 1), its closing "idle" included.
  std::vector<json> run(std::size_t n) const {
    std::vector<json> out;
    std::size_t ended = 0;
    for (const auto& e : list()) {
      if (ended == n - 1) out.push_back(e);
      ended += is_idle(e);
    }
    return out;
  }
  // "type" or "type:state" per event; a run of text or argument pieces counts once.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& e : list()) {
      std::string k = e["type"];
      if (k == "state") k += ":" + e["state"].get<std::string>();
      if (out.empty() || out.back() != k || (k != "text_delta" && k != "tool_call_args")) out.push_back(k);
    }
    return out;
  }
  std::vector<json> of_type(const std::string& type) const {
    std::vector<json> out;
    for (const auto& e : list())
      if (e["type"] == type) out.push_back(e);
    return out;
  }

 private:
  static bool is_idle(const json& e) { return e.value("type", "") == "state" && e.value("state", "") == "idle"; }
  std::size_t idle_count() const {
    std::size_t n = 0;
    for (const auto& e : list_) n += is_idle(e);
    return n;
  }

  ipc::EventEmitter& emitter_;
  std::uint64_t id_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> list_;
};

}  // namespace vantreel::testing
