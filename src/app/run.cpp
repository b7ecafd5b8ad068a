#include "app/run.hpp"

#include "app/application.hpp"
#include "app/single_instance.hpp"
#include "utils/log.hpp"

#include <cstdio>
#include <cstdlib>

namespace vantreel::app {

int run(shell::Shell& sh, const ApplicationContext& ctx, std::span<const unsigned char> tray_icon,
        SingleInstanceGuard* guard, const SetupServices& services) {
  if (!store_tray_icon_bytes(tray_icon)) {
    std::fprintf(stderr, "run() called twice — tray icon bytes already registered\n");
    std::abort();
  }
  // Both live to the end of the process (see below); neither is ever destroyed.
  Runtime& rt = *new Runtime;
  Application& app = *new Application(sh, rt, ctx);
  app.install_handlers();
  if (guard)
    guard->listen([&app, &sh](std::vector<std::string> args, std::string cwd) {
      sh.post([&app, args = std::move(args), cwd = std::move(cwd)] { app.on_second_instance(args, cwd); });
    });
  if (auto r = app.create_windows(); !r) {
    std::fprintf(stderr, "building the application failed: %s\n", r.error().c_str());
    std::exit(1);
  }
  if (auto r = app_setup(app, services); !r) {
    std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
    log::errorf("vantreel_core", "Failed to setup app: {}", r.error());
    std::exit(1);
  }
  int code = sh.run();
  // The run time's tasks end before anything they answer through could go away; work still
  // inside a blocking call (a slow transfer or file) is abandoned with the process rather than
  // waited for, which is why the caller ends the process with finish_process.
  rt.stop();
  rt.join_io();
  return code;
}

[[noreturn]] void finish_process(int code, SingleInstanceGuard* guard) {
  if (guard) guard->release();
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace vantreel::app
