#pragma once
// What the store commands read of the local-model settings: the download folder and the GPU on
// record. Read from "config/local-model-settings.json" of the data folder on every call.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ipc/app_handle.hpp"
#include "services/local_llm/store_services.hpp"

namespace vantreel::commands::store_commands {

// The stored download folder, else "Models" in the home folder (relative without a home).
std::filesystem::path download_dir();
// The GPU name that GPU detection recorded.
std::optional<std::string> recorded_gpu_name();

// The services the application registered, else one with the production origins.
std::shared_ptr<services::local_llm::StoreServices> store_for(ipc::AppHandle& app);

}  // namespace vantreel::commands::store_commands
