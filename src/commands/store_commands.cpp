#include "commands/store_commands.hpp"

#include "records/local_model_settings.hpp"
#include "utils/platform/data_dir.hpp"

namespace vantreel::commands::store_commands {

namespace {

records::ModelSettings load_settings() {
  return records::load_model_settings(platform::data_dir() / "config" / "local-model-settings.json").value_or_default();
}

}  // namespace

std::filesystem::path download_dir() {
  if (auto dir = load_settings().download_dir) return std::filesystem::path(*dir);
  auto home = platform::home_dir();
  return home ? *home / "Models" : std::filesystem::path("Models");
}

std::optional<std::string> recorded_gpu_name() { return load_settings().gpu_name; }

std::shared_ptr<services::local_llm::StoreServices> store_for(ipc::AppHandle& app) {
  if (auto* s = app.states().find<std::shared_ptr<services::local_llm::StoreServices>>()) return *s;
  static auto production = std::make_shared<services::local_llm::StoreServices>();
  return production;
}

}  // namespace vantreel::commands::store_commands
