#include "commands/tool_commands.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "commands/settings_commands.hpp"
#include "ipc/reply.hpp"
#include "records/codec.hpp"
#include "services/tool_config/tool_routes.hpp"
#include "services/tools/bundled_assets.hpp"
#include "services/tools/lookups.hpp"
#include "services/tools/override_file.hpp"
#include "services/tools/tool_list.hpp"
#include "services/tools/tool_pages.hpp"
#include "services/tools/user_projects.hpp"
#include "utils/fs.hpp"
#include "utils/log.hpp"
#include "utils/platform/data_dir.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/machine.hpp"
#include "utils/utf8.hpp"

namespace vantreel::commands::tool_commands {

namespace fs = std::filesystem;
namespace tools = services::tools;

namespace {
constexpr std::string_view kTarget = "vantreel_core::commands::tool_commands";
}

tools::DetectionOptions detection_options_for(ipc::AppHandle& app) {
  if (auto* options = app.states().find<tools::DetectionOptions>()) return *options;
  return {};
}

Result<std::string> scan_tools(const tools::DetectionOptions& options) {
  return tools::tool_list_json(tools::scan_tools(options));
}

Result<std::string> get_install_index() {
  auto assets = tools::bundled_assets();
  if (!assets) return make_error(assets.error());
  return (*assets)->install_index;  // the document itself is the reply
}

Result<std::string> launch_game(ipc::AppHandle& app, std::string_view tool_id,
                                const std::optional<nlohmann::json>& model_config) {
  if (auto ok = tools::check_tool_page(tool_id); !ok) return make_error(ok.error());
  auto spec = tools::page_window_spec(tool_id);
  const std::string success = R"({"success":true})";
  if (app.present_window(spec.label)) return success;

  auto settings = settings_commands::get_settings();
  ipc::PageWindow window{spec.label, spec.url, spec.title, spec.width, spec.height,
                         tools::page_init_script(settings.locale, model_config)};
  if (auto created = app.open_page_window(window); !created)
    return make_error("Failed to create window: " + created.error());
  log::infof(kTarget, "[ToolCommands] Launched {} in new window", tool_id);
  return success;
}

Result<std::string> seed_builtin_to_user_dir(std::string_view tool_id) {
  auto target = tools::seed_builtin_to_user_dir(tool_id);
  if (!target) return make_error(target.error());
  return ipc::reply::text(utf8::to_valid(platform::path_text(*target)));
}

Result<std::string> open_tool_paths_config() {
  auto home = platform::home_dir();
  if (!home) return make_error("Could not resolve home dir");
  fs::path dir = *home / ".vantreel";
  if (auto made = create_private_folders(dir); !made)
    return make_error(fmt::format("Failed to create {}: {}", platform::path_text(dir), made.error()));
  fs::path file = dir / "tool-paths.json";

  // Seeded only when the file is known to be absent: a file that cannot even be looked at is the
  // user's, whatever it holds, and is opened as it is.
  std::error_code ec;
  auto status = fs::symlink_status(file, ec);
  if (status.type() == fs::file_type::not_found) {
    std::string text = tools::seeded_override_text(tools::scan_default_tool_paths());
    auto created = tools::create_file_if_absent(file, text);
    if (!created) return make_error("Failed to write override file: " + created.error());
    if (*created) log::infof(kTarget, "[ToolPaths] Seeded pre-filled override file at {}", platform::path_text(file));
  }
  std::string shown = utf8::to_valid(platform::path_text(file));
  log::infof(kTarget, "[ToolPaths] Opening override file: {}", shown);
  if (auto opened = platform::shell_open(shown); !opened) return make_error("Failed to open file: " + opened.error());
  return ipc::reply::text(shown);
}

Result<std::string> apply_user_project_model(std::string_view models_json_path, const nlohmann::json& model_info) {
  fs::path target = platform::path_from_text(models_json_path);
  // A relative path would land below whatever folder the program was started in.
  if (!target.is_absolute())
    return make_error("modelsJsonPath must be an absolute path: " + utf8::to_valid(models_json_path));
  auto model = tools::project_model_from_json(model_info);
  if (!model) return make_error(model.error());
  if (auto applied = tools::apply_user_project_model(target, *model); !applied)
    return make_error(applied.error());
  return ipc::reply::null();
}

Result<std::string> launch_user_project(std::string_view launcher_path) {
  log::infof(kTarget, "[LaunchUserProject] Opening: {}", utf8::to_valid(launcher_path));
  std::string target(launcher_path);
  if (target.starts_with('-')) target = "./" + target;  // a path, never an option of the opener
  if (auto opened = platform::shell_open(target); !opened)
    return make_error(fmt::format("Failed to open {}: {}", utf8::to_valid(launcher_path), opened.error()));
  return ipc::reply::null();
}

Result<std::string> open_folder(std::string_view path) {
  auto target = tools::folder_to_open(path);
  if (!target) return make_error(target.error());
  log::infof(kTarget, "[OpenFolder] Opening: {}", *target);
  if (auto opened = platform::shell_open(*target); !opened) return make_error("Failed to open folder: " + opened.error());
  return ipc::reply::null();
}

Result<std::string> apply_model_to_tool(std::string_view tool_id, const records::ModelInfo& model) {
  return records::write_compact(services::tool_config::apply_model_to_tool(tool_id, model));
}

Result<std::string> restore_tool_to_official(std::string_view tool_id) {
  return records::write_compact(services::tool_config::restore_tool_to_official(tool_id));
}

}  // namespace vantreel::commands::tool_commands
