#include "ipc/app_handle.hpp"

#include "utils/platform/data_dir.hpp"

namespace vantreel::ipc {

Result<std::filesystem::path> AppHandle::app_log_dir() { return platform::app_log_dir(); }

}  // namespace vantreel::ipc
