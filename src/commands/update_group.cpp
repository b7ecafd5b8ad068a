// Self-update.
#include <fmt/format.h>

#include <memory>

#include "commands/groups.hpp"
#include "services/update/update_service.hpp"

namespace vantreel::commands {

namespace {

// The service the application registered, else one with the production sources.
std::shared_ptr<services::update::UpdateService> update_service_for(ipc::AppHandle& app) {
  static auto production = std::make_shared<services::update::UpdateService>();
  if (auto* s = app.states().find<std::shared_ptr<services::update::UpdateService>>()) return *s;
  return production;
}

}  // namespace

void register_update_group(Registry& r) {
  r.async("download_and_install_update", args(arg::id("version")),
          [](Call& call, std::string version) -> Awaitable<Result<std::string>> {
            ipc::AppHandle& app = call.app();
            auto work = [service = update_service_for(app), &app, version = std::move(version)] {
              auto progress = [&app](std::string_view status, std::uint8_t percent) {
                app.emit("self-update-progress", fmt::format(R"({{"status":"{}","percent":{}}})", status, percent));
              };
              return service->download_and_install(version, progress);
            };
            auto done = co_await call.runtime().run_blocking(std::move(work));
            if (!done) co_return make_error(done.error());
            app.request_exit(0);
            co_return std::string("null");
          });
}

}  // namespace vantreel::commands
