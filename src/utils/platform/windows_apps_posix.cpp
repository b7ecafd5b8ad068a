#include "utils/platform/windows_apps.hpp"

namespace vantreel::platform {

// A machine without Windows' application-data folder and "where" tool.
std::optional<std::filesystem::path> local_app_data() { return std::nullopt; }

std::optional<std::filesystem::path> run_where(std::string_view) { return std::nullopt; }

}  // namespace vantreel::platform
