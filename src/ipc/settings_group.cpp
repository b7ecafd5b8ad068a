// The settings group: settings, avatar, system information and readiness.
#include "commands/settings_commands.hpp"
#include "ipc/dispatcher.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantreel::ipc {

namespace {
namespace sc = commands::settings_commands;

Error invalid_arg(std::string_view key, std::string_view cmd, std::string_view reason) {
  return make_error(fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reason));
}

Result<std::string> required_text(const nlohmann::json& args, std::string_view cmd, const char* key) {
  if (!args.is_object() || !args.contains(key))
    return invalid_arg(key, cmd, fmt::format("command {} missing required key {}", cmd, key));
  const auto& v = args[key];
  if (!v.is_string()) return invalid_arg(key, cmd, fmt::format("invalid type: {}, expected a string", v.type_name()));
  return v.get<std::string>();
}
}  // namespace

void register_settings_group(Dispatcher& d) {
  d.add_sync("get_settings", [](const nlohmann::json&, AppHandle&) -> Result<std::string> {
    return records::write_compact(sc::get_settings());
  });
  d.add_sync("save_settings", [](const nlohmann::json& args, AppHandle& app) -> Result<std::string> {
    constexpr std::string_view cmd = "save_settings";
    if (!args.is_object() || !args.contains("settings"))
      return invalid_arg("settings", cmd, fmt::format("command {} missing required key {}", cmd, "settings"));
    auto s = records::read_value<sc::AppSettings>(args["settings"]);
    if (!s) return invalid_arg("settings", cmd, s.error());
    if (auto r = sc::save_settings(*s, app); !r) return Error{r.error()};
    return std::string("null");
  });
  d.add_sync("get_avatar", [](const nlohmann::json&, AppHandle&) -> Result<std::string> {
    auto a = sc::get_avatar();
    return a ? nlohmann::json(*a).dump() : std::string("null");
  });
  d.add_sync("set_avatar", [](const nlohmann::json& args, AppHandle&) -> Result<std::string> {
    auto path = required_text(args, "set_avatar", "sourcePath");
    if (!path) return Error{path.error()};
    if (auto r = sc::set_avatar(*path); !r) return Error{r.error()};
    return std::string("null");
  });
  d.add_sync("get_system_info", [](const nlohmann::json&, AppHandle&) -> Result<std::string> {
    return records::write_compact(sc::get_system_info());
  });
  d.add_async("app_ready", [](nlohmann::json, AppHandle& app) -> boost::asio::awaitable<Result<std::string>> {
    app.app_ready();
    co_return std::string("null");
  });
}

}  // namespace vantreel::ipc
