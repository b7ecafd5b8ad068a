// Commands of the application core: settings, avatar, system information, readiness, log tail.
#include "commands/log_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/groups.hpp"
#include "ipc/reply.hpp"
#include "records/app_settings.hpp"
#include "records/codec.hpp"
#include "records/reply_records.hpp"

namespace vantreel::commands {

namespace sc = commands::settings_commands;

void register_settings_group(Registry& r) {
  r.sync("get_settings", args(), [](Call&) -> Result<std::string> { return records::write_compact(sc::get_settings()); });
  r.sync("save_settings", args(arg::record<records::AppSettings>("settings")),
         [](Call& call, records::AppSettings settings) -> Result<std::string> {
           if (auto saved = sc::save_settings(settings, call.app()); !saved) return make_error(saved.error());
           return reply::null();
         });
  r.sync("get_avatar", args(), [](Call&) -> Result<std::string> {
    auto url = sc::get_avatar();
    return reply::optional_text(url ? &*url : nullptr);
  });
  r.sync("set_avatar", args(arg::path("sourcePath")), [](Call&, std::string source) -> Result<std::string> {
    if (auto set = sc::set_avatar(source); !set) return make_error(set.error());
    return reply::null();
  });
  r.sync("get_system_info", args(),
         [](Call&) -> Result<std::string> { return records::write_compact(sc::get_system_info()); });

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

}  // namespace vantreel::commands
