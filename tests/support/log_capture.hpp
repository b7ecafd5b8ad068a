#pragma once
// Collects the log records written while it lives (level filter applied), for tests that check
// a log line: "WARN [Settings] Failed to read settings: ..." with the target kept apart.
#include <mutex>
#include <string>
#include <vector>

#include "utils/log.hpp"

namespace vantreel::testing {

class LogCapture {
 public:
  struct Record {
    log::Level level;
    std::string target;
    std::string message;
  };

  LogCapture()
      : id_(log::add_observer([this](log::Level level, std::string_view target, std::string_view message) {
          std::lock_guard lock(mutex_);
          records_.push_back({level, std::string(target), std::string(message)});
        })) {}
  ~LogCapture() { log::remove_observer(id_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // The messages only, in order.
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_) out.push_back(r.message);
    return out;
  }
  bool contains(std::string_view message) const {
    std::lock_guard lock(mutex_);
    for (const auto& r : records_)
      if (r.message == message) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  std::uint64_t id_;
};

}  // namespace vantreel::testing
