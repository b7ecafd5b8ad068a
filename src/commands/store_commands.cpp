#include "commands/store_commands.hpp"

#include "services/local_llm/gpu_detection.hpp"
#include "services/local_llm/model_settings.hpp"
#include "utils/platform/file_io.hpp"

namespace vantreel::commands::store_commands {

std::filesystem::path download_dir() { return platform::path_from_text(services::local_llm::get_download_dir()); }

std::optional<std::string> recorded_gpu_name() {
  auto gpu = services::local_llm::get_gpu_info();
  if (!gpu) return std::nullopt;
  return gpu->gpu_name;
}

std::shared_ptr<services::local_llm::StoreServices> store_for(ipc::AppHandle& app) {
  if (auto* s = app.states().find<std::shared_ptr<services::local_llm::StoreServices>>()) return *s;
  static auto production = std::make_shared<services::local_llm::StoreServices>();
  return production;
}

}  // namespace vantreel::commands::store_commands
