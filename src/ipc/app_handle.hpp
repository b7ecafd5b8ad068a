#pragma once
// What commands reach of the application: events to the windows, the log folder, exit, the
// readiness signal, the tray menu, the run time and the managed states. The shell implements it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/event_emitter.hpp"
#include "ipc/managed_states.hpp"
#include "utils/result.hpp"

namespace vantreel {
class Runtime;
}

namespace vantreel::ipc {

// A window showing a page of the embedded front end (the built-in tool pages), with a script
// that runs in the page before its own.
struct PageWindow {
  std::string label;
  std::string url;
  std::string title;
  std::uint32_t width = 800;   // inner size, logical pixels
  std::uint32_t height = 600;
  std::string init_script;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to every window through the one emitter.
  virtual void emit(std::string_view event, std::string payload_json) { events_.emit(event, std::move(payload_json)); }
  // The folder of the application's logs.
  virtual Result<std::filesystem::path> app_log_dir();
  // Ends the application with `code`.
  virtual void request_exit(int /*code*/) {}
  // The front end has shown the main window.
  virtual void app_ready() {}
  // Rebuilds the tray menu in language `lang`.
  virtual void rebuild_tray_menu(std::string_view /*lang*/) {}
  // Shows and focuses the window `label` when it exists (failures of either step are ignored);
  // false when there is no such window. Any thread but the event loop's; waits for it.
  virtual bool present_window(std::string_view /*label*/) { return false; }
  // Creates a page window; the error is the window system's message. Same threading.
  virtual Result<void> open_page_window(const PageWindow& /*window*/) { return make_error("no window system"); }
  // Asks the user for one folder through the native dialog titled `title`; none when the user
  // cancels or there is no window system. Any thread but the event loop's; waits for the user.
  virtual std::optional<std::filesystem::path> pick_folder(std::string_view /*title*/) { return std::nullopt; }
  // The async run time.
  virtual Runtime& runtime() = 0;

  EventEmitter& events() { return events_; }
  ManagedStates& states() { return states_; }

 private:
  EventEmitter events_;
  ManagedStates states_;
};

}  // namespace vantreel::ipc
