// Commands of the application core: settings, avatar, system information, readiness, log tail.
#include "commands/log_commands.hpp"
#include "ipc/groups.hpp"
#include "ipc/reply.hpp"
#include "records/app_settings.hpp"

namespace vantreel::ipc {

void register_settings_group(Registry& r) {
  r.sync_unavailable("get_settings", args());
  r.sync_unavailable("save_settings", args(arg::record<records::AppSettings>("settings")));
  r.sync_unavailable("get_avatar", args());
  r.sync_unavailable("set_avatar", args(arg::text("sourcePath")));
  r.sync_unavailable("get_system_info", args());

  r.async("app_ready", args(), [](Call& call) -> Awaitable<Result<std::string>> {
    call.app().app_ready();
    co_return reply::null();
  });

  r.async("read_log_tail", args(arg::u64("lines")),
          [](Call& call, std::uint64_t lines) -> Awaitable<Result<std::string>> {
            auto text = co_await commands::log_commands::read_log_tail(call.app(), lines);
            if (!text) co_return make_error(text.error());
            co_return reply::text(*text);
          });
}

}  // namespace vantreel::ipc
