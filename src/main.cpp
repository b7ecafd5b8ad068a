// The desktop program: one instance per user, the embedded front end in a GTK/WebKitGTK window,
// the tray, and the back end behind the bridge.
#include "app/context.hpp"
#include "app/run.hpp"
#include "app/single_instance.hpp"
#include "app/tray.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "utils/log.hpp"
#include "utils/platform/machine.hpp"
#include "utils/platform/process.hpp"

#include <unistd.h>

#include <cstdio>
#include <span>

int main(int argc, char** argv) {
  using namespace vantreel;
  platform::ignore_broken_pipe_signal();  // a client that leaves mid-answer ends its connection only
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // log lines leave at once, also into a pipe
  platform::keep_large_blocks_unpooled();
  app::ApplicationContext ctx = app::build_context_on_large_stack();

  // A second launch hands over to the running instance before it opens anything.
  app::SingleInstanceGuard guard;
  std::vector<std::string> args(argv, argv + argc);
  char cwd[4096] = {};
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  if (guard.acquire(args, cwd) == app::SingleInstanceGuard::Outcome::HandedOver) return 0;

  if (!shell::GtkShell::init()) {
    std::fprintf(stderr, "vantreel: no display to open the window on (run it under Xvfb: xvfb-run -a scripts/run)\n");
    return 1;
  }
  const app::EmbeddedAssetTable& assets = *ctx.assets;
  shell::GtkShell sh([&assets](std::string_view path) -> std::optional<shell::ServedAsset> {
    auto served = assets.resolve(path);
    if (!served) return std::nullopt;
    return shell::ServedAsset{std::move(served->bytes), std::move(served->content_type)};
  });
  if (auto icon = app::decode_png_rgba(std::span(app::generated::kTrayIconPng, app::generated::kTrayIconPngSize)))
    sh.set_default_icon(*icon);
  app::SetupServices services;
  int code = app::run(sh, ctx, std::span(app::generated::kTrayIconPng, app::generated::kTrayIconPngSize), &guard, services);
  app::finish_process(code, &guard);
}
