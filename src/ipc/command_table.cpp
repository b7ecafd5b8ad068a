#include "ipc/command_table.hpp"

#include <iterator>

namespace vantreel::ipc {

namespace {

constexpr Mode S = Mode::Sync;
constexpr Mode A = Mode::Async;

constexpr CommandInfo kCommands[] = {
    {"app_ready", A},
    {"add_model", S},
    {"scan_tools", A},
    {"get_models", S},
    {"test_model", A},
    {"ping_model", A},
    {"start_tool", A},
    {"detect_gpu", S},
    {"pulse_save", S},
    {"set_avatar", S},
    {"get_avatar", S},
    {"launch_game", A},
    {"open_folder", A},
    {"agent_abort", A},
    {"agent_reset", A},
    {"delete_model", S},
    {"update_model", S},
    {"get_gpu_info", S},
    {"get_settings", S},
    {"read_log_tail", A},
    {"save_settings", S},
    {"scan_hf_models", A},
    {"add_models_dir", A},
    {"download_model", A},
    {"pause_download", S},
    {"decrypt_secret", A},
    {"encrypt_secret", A},
    {"parasite_abort", A},
    {"parasite_reset", A},
    {"pulse_load_all", S},
    {"stop_llm_server", A},
    {"get_models_dirs", S},
    {"scan_gguf_files", A},
    {"cancel_download", S},
    {"get_system_info", S},
    {"save_ssh_server", A},
    {"is_key_destroyed", S},
    {"start_llm_server", A},
    {"get_download_dir", S},
    {"set_download_dir", A},
    {"get_store_models", A},
    {"load_ssh_servers", A},
    {"get_ulvane_hints", S},
    {"pulse_list_dates", S},
    {"remove_models_dir", S},
    {"remove_ssh_server", A},
    {"get_install_index", S},
    {"ai_career_heatmap", A},
    {"agent_send_message", A},
    {"apply_model_to_tool", A},
    {"launch_user_project", A},
    {"get_llm_server_info", A},
    {"get_llm_server_logs", A},
    {"get_model_directory", A},
    {"ssh_test_connection", A},
    {"install_local_engine", A},
    {"parasite_send_message", A},
    {"ai_career_token_bytes", A},
    {"open_tool_paths_config", A},
    {"get_llm_custom_command", A},
    {"set_llm_custom_command", A},
    {"get_llm_default_command", A},
    {"get_local_engine_status", A},
    {"parasite_list_installed", A},
    {"restore_tool_to_official", A},
    {"apply_user_project_model", A},
    {"seed_builtin_to_user_dir", A},
    {"clear_llm_custom_command", A},
    {"ai_career_family_history", A},
    {"download_and_install_update", A},
    {"list_engine_release_options", A},
};

}  // namespace

std::span<const CommandInfo> command_table() { return {std::begin(kCommands), std::end(kCommands)}; }

std::optional<Mode> command_mode(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return c.mode;
  return std::nullopt;
}

}  // namespace vantreel::ipc
