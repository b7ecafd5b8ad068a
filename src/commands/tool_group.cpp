// Tool detection, tool pages, user projects and the tool configuration writers.
#include <nlohmann/json.hpp>

#include "commands/groups.hpp"
#include "commands/tool_commands.hpp"

namespace vantreel::commands {

namespace {
namespace tc = commands::tool_commands;
using nlohmann::json;
}  // namespace

void register_tool_group(Registry& r) {
  // Every body below blocks (child processes, files, the window system): blocking pool. The work
  // is a named local, not a temporary inside the co_await (g++ 12 mishandles such temporaries).
  r.async("scan_tools", args(), [](Call& call) -> Awaitable<Result<std::string>> {
    auto work = [options = tc::detection_options_for(call.app())] { return tc::scan_tools(options); };
    auto result = co_await call.runtime().run_blocking(std::move(work));
    co_return result;
  });

  r.sync("get_install_index", args(), [](Call&) { return tc::get_install_index(); });

  r.async("launch_game", args(arg::id("toolId"), arg::path("launchFile"), arg::opt_json("modelConfig")),
          [](Call& call, std::string tool_id, std::string /*launch_file*/,
             std::optional<json> model_config) -> Awaitable<Result<std::string>> {
            auto work = [&app = call.app(), tool_id = std::move(tool_id), model_config = std::move(model_config)] {
              return tc::launch_game(app, tool_id, model_config);
            };
            auto result = co_await call.runtime().run_blocking(std::move(work));
            co_return result;
          });

  r.async("launch_user_project", args(arg::path("launcherPath")),
          [](Call& call, std::string path) -> Awaitable<Result<std::string>> {
            auto work = [path = std::move(path)] { return tc::launch_user_project(path); };
            auto result = co_await call.runtime().run_blocking(std::move(work));
            co_return result;
          });

  r.async("seed_builtin_to_user_dir", args(arg::id("toolId")),
          [](Call& call, std::string tool_id) -> Awaitable<Result<std::string>> {
            auto work = [tool_id = std::move(tool_id)] { return tc::seed_builtin_to_user_dir(tool_id); };
            auto result = co_await call.runtime().run_blocking(std::move(work));
            co_return result;
          });

  r.async("open_tool_paths_config", args(), [](Call& call) -> Awaitable<Result<std::string>> {
    auto work = [] { return tc::open_tool_paths_config(); };
    auto result = co_await call.runtime().run_blocking(std::move(work));
    co_return result;
  });

  r.async("apply_user_project_model", args(arg::path("modelsJsonPath"), arg::object("modelInfo", "ModelInfo")),
          [](Call& call, std::string path, json model_info) -> Awaitable<Result<std::string>> {
            auto work = [path = std::move(path), model_info = std::move(model_info)] {
              return tc::apply_user_project_model(path, model_info);
            };
            auto result = co_await call.runtime().run_blocking(std::move(work));
            co_return result;
          });

  r.async("open_folder", args(arg::path("path")), [](Call& call, std::string path) -> Awaitable<Result<std::string>> {
    auto work = [path = std::move(path)] { return tc::open_folder(path); };
    auto result = co_await call.runtime().run_blocking(std::move(work));
    co_return result;
  });

  r.async("apply_model_to_tool", args(arg::id("toolId"), arg::record<records::ModelInfo>("modelInfo")),
          [](Call& call, std::string tool_id, records::ModelInfo model) -> Awaitable<Result<std::string>> {
            auto work = [tool_id = std::move(tool_id), model = std::move(model)] {
              return tc::apply_model_to_tool(tool_id, model);
            };
            auto result = co_await call.runtime().run_blocking(std::move(work));
            co_return result;
          });

  r.async("restore_tool_to_official", args(arg::id("toolId")),
          [](Call& call, std::string tool_id) -> Awaitable<Result<std::string>> {
            auto work = [tool_id = std::move(tool_id)] { return tc::restore_tool_to_official(tool_id); };
            auto result = co_await call.runtime().run_blocking(std::move(work));
            co_return result;
          });
}

}  // namespace vantreel::commands
