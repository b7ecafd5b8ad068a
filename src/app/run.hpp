#pragma once
// The run step: tray-icon bytes, shared states, dispatcher, windows, set-up, event loop.
#include "app/context.hpp"
#include "app/setup.hpp"
#include "app/single_instance.hpp"
#include "shell/shell.hpp"

#include <span>

namespace vantreel::app {

class Application;

// Runs the application on sh until the event loop ends and returns the exit code. guard (may
// be null) is the single-instance guard acquired by the entry step; it is served while the
// application runs.
int run(shell::Shell& sh, const ApplicationContext& ctx, std::span<const unsigned char> tray_icon,
        SingleInstanceGuard* guard, const SetupServices& services);

// Ends the process after run(): releases the guard's endpoint and flushes output, without
// waiting for threads that may still be inside a blocking call.
[[noreturn]] void finish_process(int code, SingleInstanceGuard* guard);

}  // namespace vantreel::app
