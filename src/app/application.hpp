#pragma once
// The running application: the shell, the run time, the dispatcher, the event emitter and the
// shared states, plus the handlers of run, window, tray and bridge events.
#include "app/context.hpp"
#include "app/main_window.hpp"
#include "app/shell_operations.hpp"
#include "app/tray.hpp"
#include "ipc/app_handle.hpp"
#include "ipc/dispatcher.hpp"
#include "ipc/event_emitter.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vantreel::app {

class Application : public ipc::AppHandle, public BridgeHost {
 public:
  Application(shell::Shell& sh, Runtime& rt, const ApplicationContext& ctx,
              std::function<void()> exit_cleanup = {});
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // ipc::AppHandle
  void request_exit(int code) override;
  void app_ready() override;
  void rebuild_tray_menu(std::string_view lang) override;
  Runtime& runtime() override { return rt_; }
  bool present_window(std::string_view label) override;
  Result<void> open_page_window(const ipc::PageWindow& window) override;
  std::optional<std::filesystem::path> pick_folder(std::string_view title) override;

  // BridgeHost
  shell::Shell& shell() override { return shell_; }
  PageRegistry& pages() override { return pages_; }
  std::string_view app_name() const override { return ctx_.product_name; }
  std::string_view app_version() const override { return ctx_.version; }
  std::string_view app_identifier() const override { return ctx_.identifier; }
  void emit_to_pages(const std::optional<std::string>& target, std::string_view event, std::string payload_json) override;
  bool is_async_command(std::string_view name) const override;
  void invoke_command(std::string name, nlohmann::json args, std::function<void(bool, std::string)> answer) override;
  void run_on_ui(std::function<void()> task) override { shell_.post(std::move(task)); }
  void run_blocking(std::function<void()> task) override;

  TrayState& tray_state() { return *tray_state_; }
  ipc::Dispatcher& dispatcher() { return *dispatcher_; }
  const ApplicationContext& context() const { return ctx_; }

  // Connects the shell's handlers to this application and has the events of the emitter
  // delivered to every window of the shell.
  void install_handlers();
  // Creates the windows the context declares.
  Result<void> create_windows();
  // From now on, moves and resizes of the main window are saved (at most once per interval).
  void attach_main_window_saver(std::chrono::milliseconds interval = std::chrono::seconds(1));
  void flush_window_state();

  // Run events.
  bool on_window_event(const std::string& label, const shell::WindowEvent& ev);  // true: close prevented
  void on_exit();
  void on_second_instance(const std::vector<std::string>& args, const std::string& cwd);
  void on_bridge_call(shell::BridgeCall call);

  // The safety show after delay (owned thread; woken and joined on destruction).
  void start_safety_thread(std::chrono::milliseconds delay);

 private:
  shell::Shell& shell_;
  Runtime& rt_;
  const ApplicationContext& ctx_;
  std::function<void()> exit_cleanup_;
  std::shared_ptr<TrayState> tray_state_;
  std::unique_ptr<ipc::Dispatcher> dispatcher_;
  PageRegistry pages_;
  std::unique_ptr<WindowStateSaver> window_saver_;
  std::uint64_t shell_listener_ = 0;

  std::mutex safety_mu_;
  std::condition_variable safety_cv_;
  bool stopping_ = false;
  std::thread safety_;
};

}  // namespace vantreel::app
