#pragma once
// Bodies of the tool commands: the tool list, the install index, the built-in tool pages, the
// user's projects and the override file. Each answers the compact JSON text of its reply or a
// failure text. They block (files, child processes, the window system's answer): the command
// group runs them on the blocking pool.
//
// Paths and files go to the desktop's opener as one argument each (never inside a shell text), and
// a tool id from the front end must be a plain folder name before it forms any path or page.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "ipc/app_handle.hpp"
#include "records/model_info.hpp"
#include "services/tools/detection.hpp"
#include "utils/result.hpp"

namespace vantreel::commands::tool_commands {

// The detection settings the commands use: the registered DetectionOptions state, else the defaults.
services::tools::DetectionOptions detection_options_for(ipc::AppHandle& app);

Result<std::string> scan_tools(const services::tools::DetectionOptions& options);
Result<std::string> get_install_index();
Result<std::string> launch_game(ipc::AppHandle& app, std::string_view tool_id,
                                const std::optional<nlohmann::json>& model_config);
Result<std::string> seed_builtin_to_user_dir(std::string_view tool_id);
Result<std::string> open_tool_paths_config();
Result<std::string> apply_user_project_model(std::string_view models_json_path, const nlohmann::json& model_info);
Result<std::string> launch_user_project(std::string_view launcher_path);
Result<std::string> open_folder(std::string_view path);
// The ToolConfigResult of writing `model` into the tool's configuration, or of putting the tool back.
Result<std::string> apply_model_to_tool(std::string_view tool_id, const records::ModelInfo& model);
Result<std::string> restore_tool_to_official(std::string_view tool_id);

}  // namespace vantreel::commands::tool_commands
