#pragma once
// An application handle for tests: its own small run time, a settable log folder, and a record
// of what commands asked of the application.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/app_handle.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/invocation.hpp"
#include "utils/runtime.hpp"

namespace vantreel::testing {

class FakeApp : public ipc::AppHandle {
 public:
  explicit FakeApp(unsigned threads = 2) : runtime_(threads, 2) {}
  ~FakeApp() override {
    runtime_.stop();
    runtime_.join();
    states().clear();  // the session maps' strands go while their io_context still stands
  }

  Runtime& runtime() override { return runtime_; }
  Result<std::filesystem::path> app_log_dir() override {
    std::lock_guard lock(mutex_);
    if (log_dir_error) return make_error(*log_dir_error);
    if (log_dir) return *log_dir;
    return ipc::AppHandle::app_log_dir();
  }
  void app_ready() override {
    ++ready_calls;
    if (on_app_ready) on_app_ready();
  }
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_codes.push_back(code);
  }
  void rebuild_tray_menu(std::string_view lang) override {
    std::lock_guard lock(mutex_);
    tray_rebuilds.emplace_back(lang);
  }

  // Page windows: labels already open, the windows created, the ones brought forward.
  bool present_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    for (const auto& w : page_windows)
      if (w.label == label) {
        presented.emplace_back(label);
        return true;
      }
    return false;
  }
  Result<void> open_page_window(const ipc::PageWindow& window) override {
    std::lock_guard lock(mutex_);
    if (window_error) return make_error(*window_error);
    page_windows.push_back(window);
    return {};
  }
  // Folder dialogs: each call takes the next answer (none: cancelled) and records its title.
  std::optional<std::filesystem::path> pick_folder(std::string_view title) override {
    std::lock_guard lock(mutex_);
    folder_titles.emplace_back(title);
    if (folder_answers.empty()) return std::nullopt;
    auto answer = folder_answers.front();
    folder_answers.erase(folder_answers.begin());
    return answer;
  }
  std::vector<std::optional<std::filesystem::path>> folder_answers;
  std::vector<std::string> folder_titles;

  std::vector<ipc::PageWindow> page_windows;
  std::vector<std::string> presented;
  std::optional<std::string> window_error;

  // Set before use.
  std::optional<std::filesystem::path> log_dir;
  std::optional<std::string> log_dir_error;
  std::function<void()> on_app_ready;

  std::atomic<int> ready_calls{0};
  std::vector<int> exit_codes;
  std::vector<std::string> tray_rebuilds;

 private:
  std::mutex mutex_;
  Runtime runtime_;  // last: stopped and joined before the rest goes
};

// The answer of one invocation, waited for across threads.
class Answer {
 public:
  struct Value {
    bool resolved = false;
    std::string json;
    std::thread::id thread;
  };

  // An invocation whose responder fills this answer (counting answers).
  ipc::Invocation invocation(std::string name, ipc::Payload payload);

  bool has_value() const;
  int count() const;
  // Waits for the answer (fails the test after a generous guard of 60 s instead of hanging).
  Value wait() const;

 private:
  void set(bool resolved, std::string json);
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::optional<Value> value_;
  int count_ = 0;
};

// A command invoked through the dispatcher and waited for: resolved or rejected, with the
// compact JSON text sent back.
struct CommandReply {
  bool resolved = false;
  std::string text;
  nlohmann::json value() const { return nlohmann::json::parse(text); }
};
CommandReply invoke_and_wait(ipc::Dispatcher& dispatcher, const std::string& name,
                             nlohmann::json args = nlohmann::json::object());

}  // namespace vantreel::testing
