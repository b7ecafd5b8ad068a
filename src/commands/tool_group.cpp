// Tool detection, tool pages, user projects and the tool configuration writers.
#include "commands/groups.hpp"

namespace vantreel::commands {

void register_tool_group(Registry& r) {
  r.async_unavailable("scan_tools", args());
  r.sync_unavailable("get_install_index", args());
  r.async_unavailable("launch_game",
                      args(arg::text("toolId"), arg::text("launchFile"), arg::opt_json("modelConfig")));
  r.async_unavailable("launch_user_project", args(arg::text("launcherPath")));
  r.async_unavailable("seed_builtin_to_user_dir", args(arg::text("toolId")));
  r.async_unavailable("open_tool_paths_config", args());
  r.async_unavailable("apply_user_project_model",
                      args(arg::text("modelsJsonPath"), arg::object("modelInfo", "ModelInfo")));
  r.async_unavailable("open_folder", args(arg::text("path")));
  r.async_unavailable("apply_model_to_tool", args(arg::text("toolId"), arg::object("modelInfo", "ModelInfo")));
  r.async_unavailable("restore_tool_to_official", args(arg::text("toolId")));
}

}  // namespace vantreel::commands
