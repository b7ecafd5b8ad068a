#pragma once
// What the store commands take from the rest of the program: the download folder and the GPU on
// record (both from the local-model settings), and the store's services.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ipc/app_handle.hpp"
#include "services/local_llm/store_services.hpp"

namespace vantreel::commands::store_commands {

// get_download_dir as a path.
std::filesystem::path download_dir();
// The GPU name that GPU detection cached; none when it never found one.
std::optional<std::string> recorded_gpu_name();

// The services the application registered, else one with the production origins.
std::shared_ptr<services::local_llm::StoreServices> store_for(ipc::AppHandle& app);

}  // namespace vantreel::commands::store_commands
