#include "commands/model_commands.hpp"

#include "ipc/reply.hpp"
#include "records/codec.hpp"
#include "records/reply_records.hpp"

namespace vantreel::commands::model_commands {

services::ModelManager manager_for(ipc::AppHandle& app) {
  if (auto* options = app.states().find<services::ModelManagerOptions>()) return services::ModelManager(*options);
  return services::ModelManager();
}

services::ModelDirectory directory_for(ipc::AppHandle& app) {
  if (auto* options = app.states().find<services::ModelDirectoryOptions>()) return services::ModelDirectory(*options);
  return services::ModelDirectory();
}

Result<std::string> get_models(const services::ModelManager& manager) {
  return records::write_compact(manager.get_models());
}

Result<std::string> add_model(const services::AddModelInput& input, const services::ModelManager& manager) {
  auto added = manager.add_model(input);
  if (!added) return make_error(added.error());
  return records::write_compact(*added);
}

Result<std::string> update_model(std::string_view internal_id, const services::UpdateModelInput& updates,
                                 const services::ModelManager& manager) {
  auto updated = manager.update_model(internal_id, updates);
  if (!updated) return make_error(updated.error());
  if (!*updated) return ipc::reply::null();
  return records::write_compact(**updated);
}

Result<std::string> delete_model(std::string_view internal_id, const services::ModelManager& manager) {
  auto removed = manager.delete_model(internal_id);
  if (!removed) return make_error(removed.error());
  return ipc::reply::boolean(*removed);
}

Result<std::string> ping_model(std::string_view internal_id, const services::ModelManager& manager) {
  return records::write_compact(manager.ping_model(internal_id));
}

Result<std::string> test_model(std::string_view internal_id, std::string_view prompt, std::string_view protocol,
                               const services::ModelManager& manager) {
  return records::write_compact(manager.test_model_connection(internal_id, prompt, protocol));
}

Result<std::string> get_model_directory(const services::ModelDirectory& directory) {
  return directory.load_reply();
}

}  // namespace vantreel::commands::model_commands
