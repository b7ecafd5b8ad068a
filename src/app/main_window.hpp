#pragma once
// The main window "main": its saved size and position, showing and hiding, readiness and the
// safety show.
#include "records/app_settings.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantreel::app {

class Application;

inline constexpr std::string_view kMainLabel = "main";

using records::WindowStateRecord;

Result<WindowStateRecord> read_window_state(std::string_view text);
std::string write_window_state(const WindowStateRecord& record);  // pretty, two-space indent

std::optional<WindowStateRecord> load_window_state();
void save_window_state(const WindowStateRecord& record);
std::optional<WindowStateRecord> capture_window_state(shell::Shell& sh, std::string_view label);
void apply_window_state(shell::Shell& sh, std::string_view label, const WindowStateRecord& record);

// Writes the main window's state off the event-loop thread, at most once per interval; the last
// state submitted always lands (at the latest on flush() or destruction).
class WindowStateSaver {
 public:
  using Save = std::function<void(const WindowStateRecord&)>;
  explicit WindowStateSaver(std::chrono::milliseconds interval = std::chrono::seconds(1), Save save = save_window_state);
  ~WindowStateSaver();
  WindowStateSaver(const WindowStateSaver&) = delete;
  WindowStateSaver& operator=(const WindowStateSaver&) = delete;

  void submit(const WindowStateRecord& record);
  void flush();  // writes what is pending now and waits for it

 private:
  void loop();

  std::chrono::milliseconds interval_;
  Save save_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<WindowStateRecord> pending_;
  std::chrono::steady_clock::time_point last_{};
  bool writing_ = false;
  bool hurry_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// A move or resize of the visible main window hands its state to the saver.
void on_main_window_event(shell::Shell& sh, std::string_view label, const shell::WindowEvent& ev,
                          WindowStateSaver& saver);

void show_main_window(Application& app);
void hide_main_window(Application& app);
// What app_ready does on the event-loop thread: centre, show, focus (no unminimise).
void ready_main_window(Application& app);
// The safety check after the delay: shows the window when the front end has not.
void safety_show_main_window(Application& app);

}  // namespace vantreel::app
