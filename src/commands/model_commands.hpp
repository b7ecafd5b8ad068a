#pragma once
// Bodies of the model commands. Each answers the compact JSON text of its reply or a failure
// text. The probe and directory bodies block: the command group runs them on the blocking pool.
#include <string>
#include <string_view>

#include "ipc/app_handle.hpp"
#include "services/model_directory.hpp"
#include "services/model_manager.hpp"
#include "utils/result.hpp"

namespace vantreel::commands::model_commands {

// The model manager and directory feed the commands use: built from the options the application
// registered as managed states, else from the production defaults.
services::ModelManager manager_for(ipc::AppHandle& app);
services::ModelDirectory directory_for(ipc::AppHandle& app);

Result<std::string> get_models(const services::ModelManager& manager);
Result<std::string> add_model(const services::AddModelInput& input, const services::ModelManager& manager);
Result<std::string> update_model(std::string_view internal_id, const services::UpdateModelInput& updates,
                                 const services::ModelManager& manager);
Result<std::string> delete_model(std::string_view internal_id, const services::ModelManager& manager);

Result<std::string> ping_model(std::string_view internal_id, const services::ModelManager& manager);
Result<std::string> test_model(std::string_view internal_id, std::string_view prompt, std::string_view protocol,
                               const services::ModelManager& manager);

Result<std::string> get_model_directory(const services::ModelDirectory& directory);

}  // namespace vantreel::commands::model_commands
