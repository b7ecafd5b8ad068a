#pragma once
// A unified proxy running on a run time of the test's own, in front of a given upstream port, with
// its events collected and its waits (start delay, 503 retries) recorded instead of slept.
#include "services/local_llm/unified_proxy.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/closed_port.hpp"
#include "support/log_capture.hpp"

namespace vantreel::services::local_llm::testing {

class ProxyRun {
 public:
  explicit ProxyRun(std::uint16_t internal_port, UnifiedProxyOptions options = {}, bool wait_listening = true)
      : rt_(2, 1), port_(vantreel::testing::closed_loopback_port()) {
    options.start_delay = std::chrono::milliseconds(0);
    if (!options.sleep)
      options.sleep = [this](std::chrono::milliseconds d) -> Awaitable<void> {
        std::lock_guard lock(mu_);
        waits_.push_back(d);
        co_return;
      };
    auto [tx, rx] = make_watch_channel(false);
    shutdown_.emplace(std::move(tx));
    auto emit = [this](std::string_view event, std::string payload) {
      std::lock_guard lock(mu_);
      events_.push_back(std::string(event) + " " + nlohmann::json::parse(payload).get<std::string>());
    };
    spawn_unified_proxy(rt_.executor(), emit, port_, internal_port, rx, std::move(options));
    if (wait_listening) wait_until([this] { return vantreel::testing::loopback_port_accepts(port_); });
  }
  ~ProxyRun() {
    stop();
    rt_.stop();
    rt_.join();
  }

  std::uint16_t port() const { return port_; }
  void stop() {
    if (shutdown_) shutdown_->send(true);
  }
  void drop_sender() { shutdown_.reset(); }
  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }
  const vantreel::testing::LogCapture& log() const { return log_; }

  // Polls `done` for up to `bound`; its last answer.
  template <class F>
  static bool wait_until(F done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  bool log_has(std::string_view needle) const {
    for (const auto& m : log_.messages())
      if (m.find(needle) != std::string::npos) return true;
    return false;
  }
  bool wait_log(std::string_view needle, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    return wait_until([&] { return log_has(needle); }, bound);
  }

 private:
  vantreel::testing::LogCapture log_;  // first: it sees everything the proxy logs
  Runtime rt_;
  std::uint16_t port_;
  std::optional<WatchSender<bool>> shutdown_;
  mutable std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace vantreel::services::local_llm::testing
