#include "app/context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace vantreel::app {

ApplicationContext build_generated_context(const EmbeddedAssetTable& assets) {
  ApplicationContext ctx;
  ctx.product_name = "Vantreel";
  ctx.version = kAppVersion;
  ctx.identifier = std::string(platform::kAppIdentifier);
  shell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Vantreel";
  main.width = 1400;
  main.height = 900;
  main.min_width = 960;
  main.min_height = 600;
  main.center = true;
  main.visible = false;
  main.decorations = false;
  main.transparent = true;
  main.shadow = true;
  ctx.windows.push_back(main);
  ctx.assets = &assets;
  return ctx;
}

namespace {
struct BuildJob {
  std::optional<ApplicationContext> ctx;
  bool failed = false;
};

void* build_thread(void* arg) {
  auto* job = static_cast<BuildJob*>(arg);
  try {
    job->ctx = build_generated_context();
  } catch (const std::exception&) {
    job->failed = true;
  }
  return nullptr;
}
}  // namespace

ApplicationContext build_context_on_large_stack() {
  BuildJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t tid;
  if (pthread_create(&tid, &attr, build_thread, &job) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(tid, nullptr);
  if (job.failed || !job.ctx) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    std::exit(101);
  }
  return std::move(*job.ctx);
}

}  // namespace vantreel::app
