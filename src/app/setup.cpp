#include "app/setup.hpp"

#include "app/application.hpp"
#include "app/main_window.hpp"
#include "app/stale_server.hpp"
#include "app/tray.hpp"
#include "commands/settings_commands.hpp"
#include "services/codex_proxy/server/proxy_server.hpp"
#include "services/tool_config/tool_file_ledger.hpp"
#include "services/tools/catalogue.hpp"
#include "utils/log.hpp"

namespace vantreel::app {

Result<void> app_setup(Application& app, const SetupServices& services) {
  auto& sh = app.shell();

  if (services.cleanup_stale_server) services.cleanup_stale_server();
  else cleanup_stale_llama_server();
  log::info("vantreel_core", "[Setup] Cleaned up any leftover llama-server processes");

  if (services.start_codex_proxy) services.start_codex_proxy(app.runtime());
  else services::codex_proxy::server::start_codex_proxy_on_own_loop();

  if (auto dir = sh.resource_dir()) {
    if (services.set_resource_dir) services.set_resource_dir(*dir);
    else services::tools::set_resource_dir(*dir);
  } else {
    log::warn("vantreel_core", "[Setup] Could not resolve resource_dir");
  }

  auto log_dir = app.app_log_dir();
  if (!log_dir) return Error{log_dir.error()};
  if (auto r = services.attach_log ? services.attach_log(*log_dir) : log::install(*log_dir); !r) return r;
  // Once the log is there, so that what recovery did is in it.
  if (services.recover_interrupted_writes) services.recover_interrupted_writes();
  else services::tool_config::recover_tool_writes();
  if (auto r = sh.attach_service("log"); !r) return r;
  if (auto r = sh.attach_service("opener"); !r) return r;
  if (auto r = sh.attach_service("clipboard"); !r) return r;
  if (auto r = sh.attach_service("dialog"); !r) return r;

  // The tray.
  shell::Image icon = decode_tray_icon();
  auto settings = commands::settings_commands::get_settings();
  std::string lang = settings.locale.value_or("en");
  {
    std::lock_guard lock(app.tray_state().mu);
    app.tray_state().lang = lang;
  }
  shell::TrayConfig tray;
  tray.id = std::string(kTrayId);
  tray.icon = std::move(icon);
  tray.menu = tray_menu(lang);
  tray.tooltip = std::string(kProductName);
  tray.menu_on_left_click = false;
  if (auto r = sh.create_tray(tray); !r) return r;

  // The main window, still hidden.
  auto saved = load_window_state();
  if (sh.has_window(kMainLabel)) {
    (void)sh.set_shadow(kMainLabel, false);
    if (saved) {
      apply_window_state(sh, kMainLabel, *saved);
      log::infof("vantreel_core", "[WindowState] Restored {}x{} at ({},{}) maximized={}", saved->width, saved->height,
                 saved->x, saved->y, saved->maximized);
    }
    app.attach_main_window_saver();
  }

  app.start_safety_thread(services.safety_delay);
  return {};
}

}  // namespace vantreel::app
