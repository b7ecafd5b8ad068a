#include "app/application.hpp"

#include "app/bridge.hpp"
#include "app/main_window.hpp"
#include "app/stale_server.hpp"
#include "commands/groups.hpp"
#include "commands/settings_commands.hpp"
#include "services/agent/session_map.hpp"
#include "services/ssh/ssh_pool.hpp"
#include "utils/log.hpp"

#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <future>

namespace vantreel::app {

Application::Application(shell::Shell& sh, Runtime& rt, const ApplicationContext& ctx,
                         std::function<void()> exit_cleanup)
    : shell_(sh), rt_(rt), ctx_(ctx), exit_cleanup_(std::move(exit_cleanup)) {
  if (!exit_cleanup_) exit_cleanup_ = [] { cleanup_stale_llama_server(); };
  // The shared states, each once and in this order: the tray language, the SSH connection pool,
  // the agent-session map and the parasite-session map (the three start empty; their services
  // fill them and register nothing again).
  tray_state_ = std::make_shared<TrayState>();
  states().manage(tray_state_);
  states().manage(services::ssh::ssh_client_pool(rt_.executor()));
  states().manage(services::agent::new_agent_session_map(rt_.executor()));
  states().manage(services::agent::new_parasite_session_map(rt_.executor()));
  dispatcher_ = std::make_unique<ipc::Dispatcher>(*this, rt_, commands::register_all_groups);
}

Application::~Application() {
  window_saver_.reset();  // the last state lands
  {
    std::lock_guard lock(safety_mu_);
    stopping_ = true;
  }
  safety_cv_.notify_all();
  if (safety_.joinable()) safety_.join();
  if (shell_listener_) events().unsubscribe(shell_listener_);
}

void Application::request_exit(int code) {
  shell_.post([this, code] { shell_.exit(code); });
}

void Application::app_ready() {
  log::info("vantreel_core", "[Setup] The page is running");
  shell_.post([this] { ready_main_window(*this); });
}

void Application::rebuild_tray_menu(std::string_view) { app::rebuild_tray_menu(*this); }

namespace {

// Runs `f` on the event-loop thread and waits for its answer (bounded, in case the loop has ended).
template <class R, class F>
std::optional<R> on_event_loop(shell::Shell& sh, F f,
                               std::optional<std::chrono::seconds> limit = std::chrono::seconds(10)) {
  auto done = std::make_shared<std::promise<R>>();
  auto answer = done->get_future();
  sh.post([done, f = std::move(f)]() mutable { done->set_value(f()); });
  if (limit && answer.wait_for(*limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

}  // namespace

bool Application::present_window(std::string_view label) {
  auto shown = on_event_loop<bool>(shell_, [this, label = std::string(label)] {
    if (!shell_.has_window(label)) return false;
    (void)shell_.show(label);  // a window that will not show or focus is still there
    (void)shell_.set_focus(label);
    return true;
  });
  return shown.value_or(false);
}

Result<void> Application::open_page_window(const ipc::PageWindow& window) {
  auto created = on_event_loop<Result<void>>(shell_, [this, window] {
    shell::WindowConfig c;
    c.label = window.label;
    c.url = window.url;
    c.title = window.title;
    c.width = window.width;
    c.height = window.height;
    c.init_script = window.init_script;
    return shell_.create_window(c);
  });
  if (!created) return make_error("the window system did not answer");
  return std::move(*created);
}

std::optional<std::filesystem::path> Application::pick_folder(std::string_view title) {
  // The user takes as long as they like: no time limit on the answer.
  auto picked = on_event_loop<Result<std::vector<std::filesystem::path>>>(
      shell_,
      [this, title = std::string(title)] {
        shell::FileDialogOptions o;
        o.title = title;
        o.directory = true;
        return shell_.open_dialog(o);
      },
      std::nullopt);
  if (!picked || !*picked || (*picked)->empty()) return std::nullopt;
  return (*picked)->front();
}

void Application::install_handlers() {
  shell::ShellHandlers h;
  h.on_window_event = [this](const std::string& label, const shell::WindowEvent& ev) {
    return on_window_event(label, ev);
  };
  h.on_tray_icon_event = [this](const std::string&, const shell::TrayIconEvent& ev) { on_tray_icon_event(*this, ev); };
  h.on_tray_menu_event = [this](const std::string& id) { on_tray_menu_event(*this, id); };
  h.on_bridge_call = [this](shell::BridgeCall call) { on_bridge_call(std::move(call)); };
  h.on_exit = [this] { on_exit(); };
  shell_.set_handlers(std::move(h));
  shell_listener_ = events().subscribe(
      [this](std::string_view event, const std::string& payload) { emit_to_pages(std::nullopt, event, payload); });
}

Result<void> Application::create_windows() {
  for (auto& w : ctx_.windows)
    if (auto r = shell_.create_window(w); !r) return r;
  return {};
}

void Application::attach_main_window_saver(std::chrono::milliseconds interval) {
  window_saver_ = std::make_unique<WindowStateSaver>(interval);
}

void Application::flush_window_state() {
  if (window_saver_) window_saver_->flush();
}

bool Application::on_window_event(const std::string& label, const shell::WindowEvent& ev) {
  using Kind = shell::WindowEventKind;
  if (label == kMainLabel && window_saver_) on_main_window_event(shell_, label, ev, *window_saver_);
  auto to_page = [&](std::string_view event, std::string payload) {
    emit_to_pages(label, event, std::move(payload));
  };
  switch (ev.kind) {
    case Kind::Resized:
      to_page(kResizedEvent, fmt::format("{{\"width\":{},\"height\":{}}}", ev.size.width, ev.size.height));
      return false;
    case Kind::Moved:
      to_page(kMovedEvent, fmt::format("{{\"x\":{},\"y\":{}}}", ev.position.x, ev.position.y));
      return false;
    case Kind::Focused:
      to_page(kFocusEvent, "null");
      return false;
    case Kind::Blurred:
      to_page(kBlurEvent, "null");
      return false;
    case Kind::Destroyed:
      pages_.forget_window(label);
      return false;
    case Kind::CloseRequested:
      break;
  }
  if (label == kMainLabel) {
    auto settings = commands::settings_commands::get_settings();
    if (settings.close_to_tray.value_or(false)) {
      hide_main_window(*this);
      return true;
    }
  }
  // A page that listens to its close request decides: it destroys the window itself unless
  // its handler prevents the close.
  if (pages_.listens(label, kCloseRequestedEvent)) {
    to_page(kCloseRequestedEvent, "null");
    return true;
  }
  return false;
}

void Application::emit_to_pages(const std::optional<std::string>& target, std::string_view event,
                                std::string payload_json) {
  std::string script = event_script(event, payload_json);
  shell_.post([this, target, script = std::move(script)] {
    if (target) shell_.eval_script(*target, script);
    else
      for (auto& label : shell_.window_labels()) shell_.eval_script(label, script);
  });
}

bool Application::is_async_command(std::string_view name) const {
  return dispatcher_->mode_of(name) == ipc::Mode::Async;
}

void Application::invoke_command(std::string name, nlohmann::json args, std::function<void(bool, std::string)> answer) {
  ipc::Invocation inv;
  inv.name = std::move(name);
  inv.payload = std::move(args);
  inv.resolve = [answer](std::string json) { answer(true, std::move(json)); };
  inv.reject = [answer](std::string json) { answer(false, std::move(json)); };
  dispatcher_->invoke(std::move(inv));
}

void Application::run_blocking(std::function<void()> task) { boost::asio::post(rt_.blocking_pool(), std::move(task)); }

void Application::on_exit() {
  flush_window_state();
  exit_cleanup_();
  log::info("vantreel_core", "[App] Exit: cleaned up llama-server");
}

void Application::on_second_instance(const std::vector<std::string>&, const std::string&) {
  log::info("vantreel_core", "[SingleInstance] second launch detected — focusing existing window");
  show_main_window(*this);
}

void Application::on_bridge_call(shell::BridgeCall call) {
  std::string label = call.window_label;
  handle_bridge_request(*this, call, [this, label](std::string id, bool ok, std::string json) {
    std::string script = answer_script(id, ok, json);
    shell_.post([this, label, script = std::move(script)]() mutable { shell_.eval_script(label, std::move(script)); });
  });
}

void Application::start_safety_thread(std::chrono::milliseconds delay) {
  if (safety_.joinable()) return;
  safety_ = std::thread([this, delay] {
    std::unique_lock lock(safety_mu_);
    if (safety_cv_.wait_for(lock, delay, [&] { return stopping_; })) return;
    lock.unlock();
    shell_.post([this] { safety_show_main_window(*this); });
  });
}

}  // namespace vantreel::app
